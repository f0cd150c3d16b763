#include "platform/host/file_calls.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

int open_call(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// The data on the disk is what counts; where the system can, skip flushing unchanged metadata.
// macOS's fsync stops at the drive's cache; F_FULLFSYNC goes through it, where the file system
// has it.
int sync_call(int fd) {
#if defined(__linux__)
  return ::fdatasync(fd);
#elif defined(__APPLE__)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return ::fsync(fd);
#else
  return ::fsync(fd);
#endif
}

int fcntl_call(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

int list_names_call(const char* dir, std::vector<std::string>* names) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  names->clear();
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names->push_back(e->d_name);
  }
  int error = errno;
  closedir(d);
  errno = error;
  return error == 0 ? 0 : -1;
}

int sync_directory_call(const char* dir) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

}  // namespace

FileCalls file_calls() {
  return FileCalls{.open = open_call,
                   .read = ::read,
                   .write = ::write,
                   .pread = ::pread,
                   .pwrite = ::pwrite,
                   .ftruncate = ::ftruncate,
                   .fsync = sync_call,
                   .close = ::close,
                   .fcntl = fcntl_call,
                   .flock = ::flock,
                   .fstat = ::fstat,
                   .stat = ::stat,
                   .lstat = ::lstat,
                   .list_names = list_names_call,
                   .sync_directory = sync_directory_call};
}

}  // namespace host
