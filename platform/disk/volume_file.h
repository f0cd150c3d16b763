// A file inside a disk image, open for one load or store: the file layer over the volume and
// the container. Reads and writes go to the handle's own copy of the file; a sync carries every
// change to the image as one plan, with all the space it needs found first, then reads the
// sectors back. The image file itself is opened, locked and closed by the caller.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/container.h"
#include "platform/disk/fat12.h"
#include "platform/disk/image.h"

namespace disk {

class VolumeFile {
 public:
  // Recognises the image, mounts its volume and looks for the file `name` ("cntl.sv"); a file
  // that is missing is no fault here (see exists() and create()).
  static Fault open(ImageFile& image, const std::string& name, std::unique_ptr<VolumeFile>* out);
  // The same in two steps, for the names to be matched in between: the image recognised and its
  // volume mounted, then the file looked for (as open() looks for it) on what was read.
  static Fault mount_image(ImageFile& image, std::unique_ptr<VolumeFile>* out);
  std::vector<std::string> names() const { return volume_->names(); }
  Fault look_up(const std::string& name);
  // The names in the image's root directory, for matching names as drive B does.
  static Fault list(ImageFile& image, std::vector<std::string>* names);

  bool exists() const { return entry_.exists; }
  // The image's flag, or an image file that cannot be written: every write is Write protect.
  bool write_protected() const { return container_.write_protected(); }
  // Why the file may not be written: Write protect, a read-only file's EACCES, or a volume
  // that fsck.fat would call damaged; none if it may.
  Fault writable();
  // Makes the missing file, empty, on the image at once, stamped with the local time `now`.
  Fault create(std::time_t now);

  uint64_t size() const { return size_; }
  // Up to `size` bytes from `offset`, fewer at the end of the file.
  Fault read(uint64_t offset, void* buffer, size_t size, size_t* got);
  // Into the handle's copy only; the image changes at the next sync.
  Fault write(uint64_t offset, const void* data, size_t size);
  Fault truncate(uint64_t length);
  // Writes or a new length not yet carried to the image.
  bool changed() const { return dirty_from_ < dirty_to_ || size_ != entry_.size; }
  // Carries the changes to the image: the volume read again and checked, every sector the
  // changes need found first, then written in an order that keeps the file old or new, each
  // sector read again just before, so that only the file's own bytes and entries change; then
  // the image synced and what was written read back. When a write fails part-way, or the read
  // back finds one lost, what was written is undone where the image still holds what this wrote.
  // A file written is stamped with the local time.
  Fault sync();
  // After a store whose undo could not put the image back, its state is not known: every call
  // fails from then on.
  Fault usable() const;

  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;

 private:
  VolumeFile(Container container, std::string name)
      : name_(std::move(name)), container_(std::move(container)) {}
  Fault mount();
  Fault find_file();
  bool changes_nothing(uint64_t offset, const void* data, size_t size);
  Fault load_to(uint64_t end);
  Fault apply(const Plan& plan);

  std::string name_;
  Container container_;
  std::optional<Volume> volume_;
  Entry entry_;              // as the image holds it
  uint64_t size_ = 0;        // the file's length as this handle's writes leave it
  uint64_t from_image_ = 0;  // how far the image's bytes of the file still count
  std::string bytes_;        // the file's first bytes as this handle sees them, read as needed
  std::string loaded_;       // the same as the image held them, before this handle's writes
  uint64_t dirty_from_ = 0, dirty_to_ = 0;  // the bytes written since the last sync
  bool checked_ = false;                    // the volume as mounted passed its check
};

}  // namespace disk
