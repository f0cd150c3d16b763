// A write lease on one of this process's descriptors (Linux): the kernel grants one only while
// no other open of the file exists anywhere, for reading or writing, and while it stands every
// other open of the file waits until it is let go. Elsewhere there is none to be had.
#pragma once

#include <signal.h>

namespace host {

class WriteLease {
 public:
  explicit WriteLease(int fd);  // taken where it can be had
  ~WriteLease() { let_go(); }
  WriteLease(const WriteLease&) = delete;
  WriteLease& operator=(const WriteLease&) = delete;
  bool held() const { return held_; }
  // Lets it go; false when another open broke it while it stood: what opened may write now.
  bool let_go();

 private:
  [[maybe_unused]] int fd_;  // unused where there are no leases
  bool held_ = false;
  [[maybe_unused]] sigset_t before_;  // the signal mask as it was before the lease
};

}  // namespace host
