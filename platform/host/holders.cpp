#include "platform/host/holders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#if defined(__linux__)
#include <dirent.h>
#elif defined(__APPLE__)
#include <libproc.h>
#include <sys/proc_info.h>
#endif

namespace host {

namespace {

// A name goes on the disk-error line: nothing in it may be taken for a control sequence.
[[maybe_unused]] std::string printable(const char* name, size_t size) {
  std::string shown(name, size);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\0')) shown.pop_back();
  for (char& c : shown)
    if (c < 0x20 || c > 0x7e) c = '?';
  return shown;
}

#if defined(__linux__)

// A small file of a /proc entry, whole; empty when it cannot be read.
std::string read_small(int dir, const char* name) {
  std::string bytes;
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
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

// Whether descriptor `fd` of the process is open for writing: fdinfo's "flags:" line, in octal.
bool open_for_writing(int process, const char* fd) {
  std::string info = read_small(process, (std::string("fdinfo/") + fd).c_str());
  size_t at = info.find("flags:");
  if (at == std::string::npos) return false;
  long flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
  return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

// Whether the process whose /proc entry is open as `process` writes the file. Another user's
// descriptors cannot be listed: that process is passed over.
bool writes(int process, dev_t device, ino_t inode) {
  int fds = openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;
  DIR* listing = fdopendir(fds);
  if (listing == nullptr) {
    close(fds);
    return false;
  }
  bool found = false;
  while (struct dirent* e = readdir(listing)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;  // of the file the descriptor's link leads to
    if (fstatat(fds, e->d_name, &st, 0) != 0 || st.st_dev != device || st.st_ino != inode) continue;
    if (open_for_writing(process, e->d_name)) {
      found = true;
      break;
    }
  }
  closedir(listing);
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

std::vector<Holder> look(dev_t device, ino_t inode) {
  std::vector<Holder> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  long self = own_pid();
  while (struct dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    int process = openat(dirfd(proc), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (process < 0) continue;  // ended meanwhile
    if (writes(process, device, inode)) {
      std::string comm = read_small(process, "comm");
      found.push_back(Holder{pid, printable(comm.data(), comm.size())});
    }
    close(process);
  }
  closedir(proc);
  return found;
}

#elif defined(__APPLE__)

// The kernel's own flag for a descriptor open for writing, in proc_fileinfo.fi_openflags.
#ifndef FWRITE
#define FWRITE 0x0002
#endif

// Whether the process writes the file. proc_pidinfo refuses another user's process: passed over.
bool writes(pid_t pid, dev_t device, ino_t inode, std::vector<struct proc_fdinfo>& fds) {
  int bytes = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes <= 0) return false;
  fds.resize(static_cast<size_t>(bytes) / sizeof(struct proc_fdinfo) + 16);
  bytes = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(),
                       static_cast<int>(fds.size() * sizeof(struct proc_fdinfo)));
  if (bytes <= 0) return false;
  size_t count = static_cast<size_t>(bytes) / sizeof(struct proc_fdinfo);
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].proc_fdtype != PROX_FDTYPE_VNODE) continue;
    struct vnode_fdinfowithpath info;
    if (proc_pidfdinfo(pid, fds[i].proc_fd, PROC_PIDFDVNODEPATHINFO, &info, sizeof info) !=
        static_cast<int>(sizeof info))
      continue;  // closed meanwhile
    const struct vinfo_stat& st = info.pvip.vip_vi.vi_stat;
    if (static_cast<dev_t>(st.vst_dev) == device && static_cast<ino_t>(st.vst_ino) == inode &&
        (info.pfi.fi_openflags & FWRITE) != 0)
      return true;
  }
  return false;
}

std::vector<Holder> look(dev_t device, ino_t inode) {
  std::vector<Holder> found;
  int bytes = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
  if (bytes <= 0) return found;
  std::vector<pid_t> pids(static_cast<size_t>(bytes) / sizeof(pid_t) + 64);
  bytes =
      proc_listpids(PROC_ALL_PIDS, 0, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  if (bytes <= 0) return found;
  pids.resize(static_cast<size_t>(bytes) / sizeof(pid_t));
  pid_t self = getpid();
  std::vector<struct proc_fdinfo> fds;
  for (pid_t pid : pids) {
    if (pid <= 0 || pid == self || !writes(pid, device, inode, fds)) continue;
    char name[64] = {};
    int size = proc_name(pid, name, sizeof name);
    found.push_back(Holder{pid, printable(name, size > 0 ? static_cast<size_t>(size) : 0)});
  }
  return found;
}

#else

// No way to see other processes' files here.
std::vector<Holder> look(dev_t, ino_t) { return {}; }

#endif

}  // namespace

std::vector<Holder> writers_of(dev_t device, ino_t inode) {
  std::vector<Holder> found = look(device, inode);
  std::sort(found.begin(), found.end(),
            [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
  return found;
}

}  // namespace host
