// In the page the dropped file is the program's own copy: no other program holds it, and there
// is no lease to take on it.
#include "platform/host/holders.h"

#include "platform/host/posix/lease.h"

namespace host {

std::vector<Holder> writers_of(const FileIdentity&) { return {}; }

std::vector<Holder> sharers_of(const std::string&) { return {}; }

Lease::Lease(int fd, LeaseKind kind) : fd_(fd), kind_(kind) {}
bool Lease::let_go() { return true; }

}  // namespace host
