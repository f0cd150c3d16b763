// A lease on one of this process's descriptors (Linux). The kernel grants a write lease only
// while no other open of the file exists anywhere, for reading or writing, and while it stands
// every other open of the file waits until it is let go; a read lease only while no open of the
// file anywhere is for writing, this process's own included, and only on a descriptor open for
// reading only; while it stands an open for writing waits. Elsewhere there is none to be had.
#pragma once

#include <signal.h>

namespace host {

enum class LeaseKind { read, write };

class Lease {
 public:
  Lease(int fd, LeaseKind kind);  // taken where it can be had
  ~Lease() { let_go(); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  bool held() const { return held_; }
  // Lets it go; false when another open broke it while it stood: what opened may write now.
  bool let_go();

 private:
  int type() const;          // F_RDLCK or F_WRLCK
  [[maybe_unused]] int fd_;  // unused where there are no leases
  [[maybe_unused]] LeaseKind kind_;
  bool held_ = false;
  [[maybe_unused]] sigset_t before_;  // the signal mask as it was before the lease
};

}  // namespace host
