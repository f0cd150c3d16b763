// The host's file calls that drive B makes, as one table, in the words of POSIX: int
// descriptors, and -1 with errno set on failure. Each host fills it in (posix/file_calls.cpp on
// POSIX, windows/file_calls.cpp on Windows, which supplies the names its C library lacks).
#pragma once

#ifdef _WIN32
#include "platform/host/windows/posix_names.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "platform/host/drive.h"

namespace host {

// Tests and the fuzzer put failing or in-memory calls in their place.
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
FileCalls file_calls();

}  // namespace host
