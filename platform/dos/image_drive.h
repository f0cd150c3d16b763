// Drive B inside a floppy image: the same file calls that a host directory answers, answered by
// the FAT12 volume inside the image file, so that drive B's handles, journal, checks, Retry and
// read back work on both unchanged. The image file itself is reached through the host's calls
// (sys().drive_b.files), opened for each load or store, locked while open, and closed after.
#pragma once

#include <string>

#include "platform/dos/file.h"

namespace dos {

// The calls for the files inside the image that sys().drive_b.path names. Their paths are the
// image's path, the host's separator, and a name in its root directory.
const FileCalls& image_file_calls();

// Set in errno by those calls for a fault of the disk inside the image, whose words the next
// call of error_text gives ("Write protect", "Sector not found", ...).
constexpr int IMAGE_FAULT = 0x10000;
std::string error_text(int error);

// Why writes on a descriptor from image_file_calls() are refused before they start (IMAGE_FAULT,
// for a write-protected image, or one opened for reading only); 0 when they are not.
int image_write_refusal(int fd);

// At start: whether the file at `path` is an image this program reads, read only. Empty, or
// why not.
std::string check_image(const char* path);

}  // namespace dos
