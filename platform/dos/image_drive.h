// Drive B inside a floppy image: the files of the FAT12 volume's root directory, answered by the
// volume's file layer (disk::VolumeFile) over the image file. The image file itself is a file of
// the folder that holds it, opened for each load or store, locked while open, and closed after.
#pragma once

#include <string>

#include "platform/disk/image.h"
#include "platform/dos/drive.h"

namespace dos {

// The image file as the volume's layers read it: whole reads and writes at an offset, inside
// the size it had when it was opened (an image never grows); a failure is the system's fault,
// with the file's words, and the drive's own failure kept for the drive above to give.
class FileImage : public disk::ImageFile {
 public:
  FileImage(DriveFile& file, uint64_t size, bool writable)
      : file_(file), size_(size), writable_(writable) {}
  uint64_t size() const override { return size_; }
  bool writable() const override { return writable_; }
  disk::Fault read(uint64_t offset, void* buffer, size_t size) override;
  disk::Fault write(uint64_t offset, const void* data, size_t size) override;
  disk::Fault sync() override;
  // The file's failure behind the last system fault.
  const DriveError& failure() const { return failure_; }

 private:
  disk::Fault failed(DriveError e);
  bool inside(uint64_t offset, size_t size) const {
    return offset <= size_ && size <= size_ - offset;
  }

  DriveFile& file_;
  uint64_t size_;
  bool writable_;
  DriveError failure_;
};

// The drive that the image at sys().drive_b.path holds.
Drive& image_drive();

// At start: whether the file at sys().drive_b.path is an image this program reads, read only.
// Empty, or why not.
std::string check_image();

}  // namespace dos
