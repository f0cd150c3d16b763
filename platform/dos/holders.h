// Drive B's file held open for writing by another program, as an emulator holds a disk that is
// still inserted: whatever a store writes, that program may write its own copy back over.
#pragma once

#include <string>

#include "platform/dos/drive.h"

namespace dos {

// Both drives' rule before anything is written to a file (the save in a folder, or the image
// file around it, at a store or at the create of a file inside it): no other program may hold it
// open for writing, as an emulator holds a disk that is inserted. What the line says of them:
// "in use by NAME (process PID); eject the disk there first", each named; none when there are
// none. A program that only reads it is no obstacle. Asked of the open `file` first, whose host
// may tell without looking at every program.
DriveError writers_elsewhere(DriveFile& file, const FileIdentity& id);

// What the disk-error line says of a file at `path` that no one may open for writing, as
// Windows's sharing mode refuses it while an emulator holds the image: the programs that hold
// it, each named and with the same hint, where the system tells them; "in use by another
// program" where it does not.
std::string held_from_writing(const std::string& path);
// An open refused so: another program holds the file and shares it for reading only.
bool shared_for_reading_only(const DriveError& e);

}  // namespace dos
