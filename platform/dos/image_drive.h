// Drive B inside a floppy image: the files of the FAT12 volume's root directory, answered by the
// volume's file layer (disk::VolumeFile) over the image file. The image file itself is a file of
// the folder that holds it, opened for each load or store, locked while open, and closed after.
#pragma once

#include <string>

#include "platform/dos/drive.h"

namespace dos {

// The drive that the image at sys().drive_b.path holds.
Drive& image_drive();

// At start: whether the file at sys().drive_b.path is an image this program reads, read only.
// Empty, or why not.
std::string check_image();

}  // namespace dos
