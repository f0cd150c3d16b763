// Drive B's open files and the host calls behind them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dos {

// The host's file calls; tests put failing ones in their place.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  int (*fsync)(int fd);
  int (*close)(int fd);
};
FileCalls host_file_calls();

// One handle's file and every call made on it since the open, so that Retry can run them all
// again from the open, and a store can be read back before it counts as done.
struct OpenFile {
  enum class Kind { read, write };
  struct Call {
    Kind kind;
    void* buffer;
    unsigned size;
    off_t offset;    // where it ran
    int result = 0;  // bytes moved
  };
  std::string dos_path;    // as the utility named it
  std::string host_path;   // the file that stands for it
  std::string shown_name;  // its name on drive B, for the error line
  int fd = -1;
  int open_error = 0;   // why the open failed, when fd < 0
  int write_error = 0;  // why writing was refused, when opened for reading only
  std::vector<Call> calls;
  size_t done = 0;       // calls run on the present fd
  bool writing = false;  // signals are held off
};

}  // namespace dos
