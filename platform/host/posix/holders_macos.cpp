// Other processes' open files on macOS, from libproc; the user's own processes only, as
// proc_pidinfo refuses the rest. macOS has no leases.
#include <libproc.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include "platform/host/posix/holders_search.h"
#include "platform/host/posix/lease.h"

namespace host {

namespace {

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

}  // namespace

std::vector<Holder> processes_writing(dev_t device, ino_t inode) {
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
    found.push_back(Holder{pid, printable_name(name, size > 0 ? static_cast<size_t>(size) : 0)});
  }
  return found;
}

Lease::Lease(int fd, LeaseKind kind) : fd_(fd), kind_(kind) {}
bool Lease::let_go() { return true; }

}  // namespace host
