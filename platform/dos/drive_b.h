// What drive B's parts share: the drive behind them and how its failures are told. The parts:
// folder_drive.cpp and image_drive.cpp are the two drives; drive.cpp picks one and reads and
// writes whole through it; drive_names.cpp finds a file by its DOS name; handle.cpp opens it
// and keeps each handle's journal; store.cpp applies, reads back and undoes a store;
// disk_error.cpp asks Abort or Retry; file.cpp is DOS's calls on handles.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/dos/drive.h"
#include "platform/dos/handle.h"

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
// A DOS name in lower case: the key of what the last load of it saw.
std::string lower(std::string s);
DiskFailure check_regular(Look what);

// disk_error.cpp
// The critical-error prompt. Returns only for Retry; Abort ends the process, and so does
// Ctrl-C, as the break.
void disk_error(const std::string& shown_name, const DiskFailure& e);

}  // namespace dos
