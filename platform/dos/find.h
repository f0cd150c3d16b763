// --find: which disk holds the save. Each floppy image in the folders given (found by its
// contents, not below them) and each folder that holds cntl.sv gets one line: what it is and
// what its save holds. It only reads: nothing is created, locked or changed.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace dos {

// Looks in each path (a folder or an image; the current folder when there are none) and
// writes a line for each image and each folder with a save. The exit status: 0 when a save
// was found, 1 when none was.
int find_saves(const std::vector<std::string>& paths, const SaveReader& reader);

}  // namespace dos
