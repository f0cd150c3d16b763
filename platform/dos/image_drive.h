// Drive B inside a floppy image: the files of the FAT12 volume's root directory, answered by the
// volume's file layer (disk::VolumeFile) over the image file. The image file itself is a file of
// the folder that holds it, opened for each load or store, locked while open, and closed after.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/disk/image.h"
#include "platform/dos/drive.h"

namespace dos {

// The image file as the volume's layers read it: whole reads and writes at an offset, inside
// the size it had when it was opened (an image never grows); a failure is the system's fault,
// with the file's words, and the drive's own failure kept for the drive above to give. What
// it reads is kept until it writes or is told to forget, so that the layers can read the same
// sectors again (a sector of a track read whole, the FAT copies for the check at the first write)
// without reading the file again.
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
  // Every read goes to the file from here on, as a store's must: a sector read again just
  // before it is written has to show what another program wrote since. A sync that follows
  // starts keeping again: what is read after it is what the disk holds once the store is on it.
  void forget_reads() override {
    kept_.clear();
    keeping_ = false;
  }

 private:
  disk::Fault failed(DriveError e);
  bool inside(uint64_t offset, size_t size) const {
    return offset <= size_ && size <= size_ - offset;
  }

  DriveFile& file_;
  uint64_t size_;
  bool writable_;
  DriveError failure_;
  bool kept(uint64_t offset, void* buffer, size_t size) const;

  std::map<uint64_t, std::string> kept_;  // by offset; a later read may take part of one
  bool keeping_ = true;
};

// The drive that the image at sys().drive_b.path holds.
Drive& image_drive();
// Drive B's open by a DOS name (open_by_name) inside the image: the image file opened and
// locked, and its volume mounted, once for the name and the file both.
DriveError open_in_image(const std::string& name, NameFound* found,
                         std::unique_ptr<DriveFile>* out);

}  // namespace dos
