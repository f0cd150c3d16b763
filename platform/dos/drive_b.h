// What drive B's parts share: the drive behind them, and the steps a handle's journal takes.
// The parts: folder_drive.cpp and image_drive.cpp are the two drives; drive_names.cpp finds a
// file by its DOS name; drive_open.cpp opens and locks it; store_guard.cpp applies, reads back
// and puts back a store; disk_error.cpp asks Abort or Retry; file.cpp keeps each handle's
// journal and runs it again on Retry.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/dos/drive.h"
#include "platform/dos/file.h"

namespace dos {

using host::NOT_REGULAR;

// The drive's failures as the line tells them.
DiskFailure failure(Access access, const DriveError& e);
inline DiskFailure failure(Access access, DriveFault fault) {
  return failure(access, host::drive_fault(fault));
}

// folder_drive.cpp
// The folder that stands for drive B, and the one that holds its image, with whatever drive
// the tests put around them.
Drive& folder_drive();
Drive& image_folder();
// The image's path as the folder that holds it and its name there.
std::pair<std::string, std::string> split_image_path();
std::pair<std::string, std::string> split_path(const std::string& path);

// drive_names.cpp
// What a store compares with: the last load of the same DOS name.
std::string seen_key(const OpenFile& f);
// The file a DOS path names, as `f.shown_name`; whether it exists, and what it is.
DiskFailure find_file(OpenFile& f, bool& exists, Look& what);
DiskFailure check_regular(Look what);

// drive_open.cpp
void begin_writing(OpenFile& f);
void end_writing(OpenFile& f);
// Closes a file whatever failed before, so that nothing is held while the user decides.
void close_quietly(std::unique_ptr<DriveFile>& file);
DiskFailure open_file(OpenFile& f);
// Reads from `offset` until `size` bytes or the end of the file: into a buffer, where a failure
// may leave part of them, or onto the end of a string, which a failure leaves as it was.
DriveError read_at(DriveFile& file, uint64_t offset, char* into, size_t size, size_t* got);
DriveError read_at(DriveFile& file, uint64_t offset, size_t size, std::string& into);
DriveError write_at(DriveFile& file, uint64_t offset, const char* data, size_t size);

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
