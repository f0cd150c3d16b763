// What drive B's parts share: the calls behind them, and the steps a handle's journal takes.
// The parts: drive_names.cpp finds a file by its DOS name; drive_open.cpp opens and locks it;
// store_guard.cpp applies, reads back and puts back a store; disk_error.cpp asks Abort or
// Retry; file.cpp keeps each handle's journal and runs it again on Retry.
#pragma once

#include <string>

#include "platform/dos/file.h"

namespace dos {

// The texts both a host directory and an image give.
inline constexpr const char* IN_USE = "in use by another program";
inline constexpr const char* NOT_REGULAR = "not a regular file";

// The calls that reach drive B's files: the host's for a directory, the volume's for an image.
const FileCalls& drive();

DiskFailure failure(Access access, int error);

// drive_names.cpp
// What a store compares with: the last load of the same DOS name.
std::string seen_key(const OpenFile& f);
DiskFailure find_file(OpenFile& f, bool& exists, struct stat& st);
DiskFailure check_regular(const struct stat& st);

// drive_open.cpp
void begin_writing(OpenFile& f);
void end_writing(OpenFile& f);
int retrying_open(const char* path, int flags, mode_t mode = 0);
// Closes a descriptor of `calls`, errno kept as it was.
void close_quietly(const FileCalls& calls, int fd);
inline void close_quietly(int fd) { close_quietly(drive(), fd); }
// An exclusive lock without waiting, through `calls`: 0 when held, or when the file system has
// no locks (the check against the last load still guards); otherwise the errno, EWOULDBLOCK
// for a lock another program holds.
int lock_file(const FileCalls& calls, int fd);
DiskFailure lock(int fd, Access access);
DiskFailure open_file(OpenFile& f);
// Reads from `offset` until `size` bytes or the end of the file; false with errno on an error.
bool read_at(int fd, off_t offset, size_t size, std::string& into);
bool write_at(int fd, off_t offset, const char* data, size_t size);

// store_guard.cpp
DiskFailure apply_writes(OpenFile& f);
DiskFailure check_written(OpenFile& f);
DiskFailure put_back(OpenFile& f);
// Adds, once, what the line says of a save that could not be put back.
void say_part_written(DiskFailure& e, const OpenFile::Store& s);
LoadSeen seen_after_store(const OpenFile& f);

// disk_error.cpp
// The critical-error prompt. Returns only for Retry; Abort ends the process, and so does
// Ctrl-C, as the break.
void disk_error(const OpenFile& f, const DiskFailure& e);

}  // namespace dos
