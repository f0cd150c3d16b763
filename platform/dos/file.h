// Drive B's open files and the host calls behind them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace dos {

// Every host call drive B makes, as one table: tests and the fuzzer put failing or in-memory
// ones in their place, and another host fills it with its own. POSIX-like: int descriptors,
// and -1 with errno set on failure.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);  // the data on the disk; flushing metadata is the host's choice
  int (*close)(int fd);
  int (*fcntl)(int fd, int command, int argument);  // F_GETFL and F_SETFL
  int (*flock)(int fd, int operation);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  // The names in a directory, without "." and "..".
  int (*list_names)(const char* dir, std::vector<std::string>* names);
  // Makes a directory's entries durable, such as the name of a file just created.
  int (*sync_directory)(const char* dir);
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
