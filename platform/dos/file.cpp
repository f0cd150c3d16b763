// Drive B is a host directory; DOS file names in it match without regard to case.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/system.h"

namespace dos {

namespace {

// The host path of a DOS path on drive B ("b:name"); empty for any other drive.
std::string host_path(const char* dos_path) {
  if ((dos_path[0] != 'b' && dos_path[0] != 'B') || dos_path[1] != ':') return "";
  std::string name = dos_path + 2;
  if (name.empty() || name.find('/') != std::string::npos) return "";
  std::string dir = sys().drive_b;
  std::string exact = dir + "/" + name;
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return exact;
  // DOS and its disk tools write names in capitals: CNTL.SV is the same file as cntl.sv.
  std::set<std::string> matches;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (strcasecmp(e->d_name, name.c_str()) == 0) matches.insert(e->d_name);
    closedir(d);
  }
  return matches.empty() ? exact : dir + "/" + *matches.begin();
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int file_open(const char* dos_path) {
  std::string path = host_path(dos_path);
  if (path.empty()) return -1;
  int fd = open_retrying(path.c_str(), O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    // Only a missing file is created; O_EXCL so that nothing existing is ever truncated.
    fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  } else if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A save that cannot be written can still be shown.
    fd = open_retrying(path.c_str(), O_RDONLY);
  }
  return fd;
}

int file_read(int handle, void* buffer, unsigned size) {
  unsigned done = 0;
  while (done < size) {
    ssize_t n = read(handle, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
    if (n == 0) break;  // a short file is read as far as it goes
    done += static_cast<unsigned>(n);
  }
  return static_cast<int>(done);
}

int file_write(int handle, const void* buffer, unsigned size) {
  unsigned done = 0;
  while (done < size) {
    ssize_t n = write(handle, static_cast<const char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<int>(done) : -1;
    done += static_cast<unsigned>(n);
  }
  return static_cast<int>(done);
}

void file_close(int handle) {
  if (handle >= 0) close(handle);
}

}  // namespace dos
