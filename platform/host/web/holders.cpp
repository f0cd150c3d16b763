// In the page the dropped file is the program's own copy: no other program holds it.
#include "platform/host/holders.h"

namespace host {

std::vector<Holder> writers_of(const FileIdentity&) { return {}; }

}  // namespace host
