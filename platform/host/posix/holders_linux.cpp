// Other processes' open files on Linux, from /proc; the user's own processes only, as the
// kernel lists no other's descriptors (but to root). And the leases, which answer at once that
// no one else has the file open at all, or that no one has it open for writing.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/posix/holders_search.h"
#include "platform/host/posix/lease.h"

#ifndef STATX_INO
#include <linux/stat.h>  // musl before 1.2.5 has the call but neither its wrapper nor its struct
#define STATX_WRAPPER_NEEDED
#endif

namespace host {

namespace {

#ifdef STATX_WRAPPER_NEEDED
int statx(int dir, const char* name, int flags, unsigned mask, struct statx* sx) {
  return static_cast<int>(syscall(SYS_statx, dir, name, flags, mask, sx));
}
#endif

// A small file of a /proc entry, whole; empty when it cannot be read.
std::string read_small(int dir, const std::string& name) {
  std::string bytes;
  int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

// Whether statx can be called: a kernel older than 4.11 has none.
bool has_statx = true;

// The device and inode of the file a descriptor's link leads to. What the file system has
// cached will do: a network file system that does not answer must not hold the search up.
bool identity(int fds, const char* name, dev_t& device, ino_t& inode) {
  if (has_statx) {
    struct statx sx;
    if (statx(fds, name, AT_STATX_DONT_SYNC, STATX_INO, &sx) == 0) {
      device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      inode = sx.stx_ino;
      return true;
    }
    if (errno != ENOSYS) return false;
    has_statx = false;
  }
  struct stat st;
  if (fstatat(fds, name, &st, 0) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

// Whether a descriptor is open for writing. The kernel gives each link in /proc/PID/fd the
// owner's write bit exactly when its file is open for writing (ls -l shows l-wx or lrwx): one
// call on the link, where fdinfo's flags take three. Asked only of a descriptor that leads to
// the file: half of a desktop's descriptors (sockets, pipes' write ends) are open for writing,
// so asking it first of every one would cost more than it saves.
bool open_for_writing(int fds, const char* name) {
  if (has_statx) {
    struct statx sx;
    if (statx(fds, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MODE, &sx) == 0)
      return (sx.stx_mode & S_IWUSR) != 0;
    if (errno != ENOSYS) return false;
    has_statx = false;
  }
  struct stat st;
  return fstatat(fds, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & S_IWUSR) != 0;
}

// The first descriptor in the listing `fds` that leads to the file, of those open for writing
// when `writing` says so; -1 when there is none. The entries as the kernel gives them (struct
// linux_dirent64), without the calls a DIR makes on its descriptor, many at a time: this runs
// for every descriptor of every process.
int descriptor_of(int fds, dev_t device, ino_t inode, bool writing) {
  alignas(8) static char buffer[32768];
  for (;;) {
    long n = syscall(SYS_getdents64, fds, buffer, sizeof buffer);
    if (n <= 0) return -1;
    for (long at = 0; at < n;) {
      unsigned short length;
      std::memcpy(&length, buffer + at + 16, sizeof length);  // d_reclen, after d_ino and d_off
      const char* name = buffer + at + 19;                    // d_name, after d_type
      at += length;
      if (name[0] == '.') continue;
      dev_t d;
      ino_t i;
      if (!identity(fds, name, d, i) || d != device || i != inode) continue;
      // The file open more than once, for reading and for writing, is open for writing.
      if (!writing || open_for_writing(fds, name)) return std::atoi(name);
    }
    // /proc fills the buffer while it has entries: room left over means it had no more.
    if (n < static_cast<long>(sizeof buffer) - 256) return -1;
  }
}

// Whether process `pid` has a descriptor open for writing that leads to the file. Another
// user's descriptors cannot be listed: that process is passed over at its first call.
bool writes(int proc, const char* pid, dev_t device, ino_t inode) {
  char path[NAME_MAX + 4];  // a /proc entry's name and "/fd"
  std::snprintf(path, sizeof path, "%s/fd", pid);
  int fds = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;
  bool found = descriptor_of(fds, device, inode, true) >= 0;
  close(fds);
  return found;
}

// This process as /proc numbers it, which in another pid namespace is not getpid().
long own_pid() {
  char link[32];
  ssize_t n = readlink("/proc/self", link, sizeof link - 1);
  if (n <= 0) return getpid();
  link[n] = '\0';
  return std::atol(link);
}

// A /proc entry's name as a pid; 0 for the entries that are not processes. By hand: this runs
// for every entry.
long pid_of(const char* name) {
  long pid = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || pid > 1000000000) return 0;
    pid = pid * 10 + (*c - '0');
  }
  return pid;
}

// Whether no other program may write the file, as a lease on this process's own descriptor of
// it, let go at once, tells in a few calls, where the search reads every descriptor of every
// process. A write lease is granted only while no other open of the file exists, for reading or
// writing; on a descriptor open for reading only, a read lease only while no open anywhere is for
// writing, which is the answer while other programs only read it. Any refusal (an open for
// writing, this process's own among them; a file that is not this user's; a file system without
// leases; a lease another holds) leaves the answer to the search, and so does a lease broken
// while it stood: whatever opened then may write. No descriptor is opened for the lease: closing
// one would let go of the locks some file systems make of this process's lock.
bool written_by_no_one_else(dev_t device, ino_t inode) {
  int fds = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;
  // The first of this process's descriptors that leads to the file is the one asked.
  int own = descriptor_of(fds, device, inode, false);
  close(fds);
  if (own < 0) return false;
  int access = fcntl(own, F_GETFL) & O_ACCMODE;
  Lease lease(own, access == O_RDONLY ? LeaseKind::read : LeaseKind::write);
  return lease.held() && lease.let_go();
}

}  // namespace

std::vector<Holder> processes_writing(dev_t device, ino_t inode) {
  std::vector<Holder> found;
  if (written_by_no_one_else(device, inode)) return found;
  DIR* listing = opendir("/proc");
  if (listing == nullptr) return found;
  int proc = dirfd(listing);
  long self = own_pid();
  uid_t user = geteuid();
  while (struct dirent* e = readdir(listing)) {
    long pid = pid_of(e->d_name);
    if (pid <= 0 || pid == self) continue;
    // Each process is first asked whose it is, in one call on its /proc entry, which is the
    // owner the kernel gives its descriptors: another user's, which the kernel would refuse to
    // list to anyone but root, are passed over before their listing is tried.
    struct stat owner;
    if (user != 0 && (fstatat(proc, e->d_name, &owner, 0) != 0 || owner.st_uid != user)) continue;
    if (!writes(proc, e->d_name, device, inode)) continue;
    std::string comm = read_small(proc, std::string(e->d_name) + "/comm");
    found.push_back(Holder{pid, printable_name(comm.data(), comm.size())});
  }
  closedir(listing);
  return found;
}

// The kernel makes whoever takes a lease the descriptor's owner, and tells it of another open
// with SIGIO, whose default ends the process: held while the lease stands, and taken back after.
// A stop waits too: stopped with the lease, the process would keep every other open waiting.
Lease::Lease(int fd, LeaseKind kind) : fd_(fd), kind_(kind) {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGIO, SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before_);
  held_ = fcntl(fd_, F_SETLEASE, type()) == 0;
  if (!held_) sigprocmask(SIG_SETMASK, &before_, nullptr);
}

int Lease::type() const { return kind_ == LeaseKind::read ? F_RDLCK : F_WRLCK; }

bool Lease::let_go() {
  if (!held_) return true;
  held_ = false;
  // A lease another open is breaking shows as the type it is broken to.
  bool whole = fcntl(fd_, F_GETLEASE) == type();
  fcntl(fd_, F_SETLEASE, F_UNLCK);
  sigset_t io, pending;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGIO) == 1) {
    siginfo_t info;
    const struct timespec now = {0, 0};
    if (sigtimedwait(&io, &info, &now) == SIGIO) {
      // One that someone sent (kill -IO) is sent again, to do what it would have done.
      if (info.si_code <= 0)
        raise(SIGIO);
      else
        whole = false;
    }
  }
  sigprocmask(SIG_SETMASK, &before_, nullptr);
  return whole;
}

}  // namespace host
