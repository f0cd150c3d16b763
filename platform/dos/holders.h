// Drive B's file held open for writing by another program, as an emulator holds a disk that is
// still inserted: whatever a store writes, that program may write its own copy back over.
#pragma once

#include <string>

#include "platform/dos/drive.h"

namespace dos {

// What the disk-error line says of the other programs that hold the file open for writing: "in use
// by NAME (process PID); eject the disk there first", each named; empty when there are none. A
// program that only reads it is no obstacle.
std::string held_for_writing(const FileIdentity& file);

}  // namespace dos
