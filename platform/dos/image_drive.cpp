#include "platform/dos/image_drive.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/disk/volume_file.h"
#include "platform/dos/drive_b.h"
#include "platform/dos/holders.h"
#include "platform/dos/system.h"
#include "platform/host/process.h"

namespace dos {

namespace {

constexpr const char* WRITE_PROTECT = "Write protect";

DriveFault fault_of(disk::Fault::Kind kind) {
  using Kind = disk::Fault::Kind;
  switch (kind) {
    case Kind::write_protect:
      return DriveFault::write_protected;
    case Kind::disk_full:
    case Kind::root_full:
      return DriveFault::full;
    case Kind::not_a_file:
      return DriveFault::is_folder;
    case Kind::other_writer:
    case Kind::plan_outdated:
      return DriveFault::changed_elsewhere;
    case Kind::differs:
      return DriveFault::io;
    default:
      return DriveFault::damaged;
  }
}

// The volume's faults in the words of the disk-error line; a full disk as a folder words it. A
// failure of the image file itself is the file's, as its drive gave it.
DriveError volume_error(const disk::Fault& f, const FileImage* image = nullptr) {
  using Kind = disk::Fault::Kind;
  switch (f.kind) {
    case Kind::image_file:
      if (image != nullptr && image->failure()) return image->failure();
      return DriveError{DriveFault::io, f.detail};
    case Kind::no_such_file:
    case Kind::file_gone:
      return host::drive_fault(DriveFault::missing);
    case Kind::exists:
      return host::drive_fault(DriveFault::exists);
    case Kind::read_only_file:
      return host::drive_fault(DriveFault::refused);
    case Kind::no_volume:
      return host::drive_fault(DriveFault::io);
    case Kind::disk_full:
      return host::drive_fault(DriveFault::full);
    default:
      return DriveError{fault_of(f.kind), disk::describe(f)};
  }
}

// The image file, opened in the folder that holds it: for writing where it may be written and
// asked for; for reading otherwise, so that a save on a read-only image can still be shown, and
// one on an image an emulator holds and shares only for reading (`held` then says who).
DriveError open_image(bool for_writing, std::unique_ptr<DriveFile>* out, bool* writable,
                      std::string* held) {
  const std::string name = split_image_path().second;
  *writable = false;
  held->clear();
  if (for_writing) {
    DriveError e = image_folder().open(name, OpenMode::read_write, out);
    if (!e) {
      *writable = true;
      return {};
    }
    if (shared_for_reading_only(e)) {
      *held = held_from_writing(sys().drive_b.path);
    } else if (!host::refuses_writing(e)) {
      return e;
    }
  }
  return image_folder().open(name, OpenMode::read_only, out);
}

// What the image file is: only a regular one is read.
DriveError image_look(Look* what) {
  if (DriveError e = image_folder().look(split_image_path().second, what)) return e;
  if (*what == Look::missing || *what == Look::dangling_link)
    return host::drive_fault(DriveFault::missing);
  return {};
}

// The names in the image's root directory, read without a lock: the open that follows locks
// and reads again. A file that is not regular is not read, and `what` says what it is.
DriveError read_names(std::vector<std::string>* names, Look* what) {
  if (DriveError e = image_look(what)) return e;
  if (*what != Look::regular) return {};
  std::unique_ptr<DriveFile> file;
  bool writable;
  std::string held;
  if (DriveError e = open_image(false, &file, &writable, &held)) return e;
  uint64_t size = 0;
  DriveError e = file->size(&size);
  if (!e) {
    FileImage image(*file, size, false);
    if (disk::Fault f = disk::VolumeFile::list(image, names)) e = volume_error(f, &image);
  }
  close_quietly(file);
  return e;
}

// One file inside the image, open: the image file, open on its folder's drive, and the volume
// read from it at the first call that needs it, which comes after the lock.
class FileInImage : public DriveFile {
 public:
  FileInImage(std::unique_ptr<DriveFile> image_file, bool writable, std::string held,
              std::string name)
      : image_file_(std::move(image_file)),
        writable_(writable),
        held_(std::move(held)),
        name_(std::move(name)) {}
  // One whose image file is locked already, with what was read of it since the lock: the file
  // found on its volume already, or (none) to be found at the first call that needs it.
  FileInImage(std::unique_ptr<DriveFile> image_file, std::unique_ptr<FileImage> image,
              std::unique_ptr<disk::VolumeFile> file, bool writable, std::string held,
              std::string name)
      : FileInImage(std::move(image_file), writable, std::move(held), std::move(name)) {
    image_ = std::move(image);
    file_ = std::move(file);
    locked_ = true;
  }
  ~FileInImage() override { close_quietly(image_file_); }

  // Creating changes the image, so it happens at the open, with the image locked, as DOS's
  // create does.
  DriveError create() {
    if (DriveError e = lock()) return e;
    if (DriveError e = load()) return e;
    if (file_->exists()) return host::drive_fault(DriveFault::exists);
    if (!held_.empty()) return DriveError{DriveFault::in_use, held_};
    // Another program that writes the image would write over the new entry.
    FileIdentity id;
    if (DriveError e = identity(&id)) return e;
    if (DriveError e = writers_elsewhere(*this, id)) return e;
    image_->forget_reads();  // the create checks the volume as the disk holds it
    if (disk::Fault f = file_->create(std::time(nullptr))) return fault(f);
    return {};
  }

  // The image file's own: its lock, which file it is. A create locks it before the open's own
  // turn comes, so that is done once.
  DriveError lock() override {
    if (locked_) return {};
    DriveError e = image_file_->lock();
    locked_ = !e;
    return e;
  }
  DriveError identity(FileIdentity* id) override { return image_file_->identity(id); }
  bool written_by_no_one_else() override { return image_file_->written_by_no_one_else(); }
  DriveError writable() override {
    if (DriveError e = load_existing()) return e;
    if (!held_.empty()) return DriveError{DriveFault::in_use, held_};
    return file_->write_protected() ? DriveError{DriveFault::write_protected, WRITE_PROTECT}
                                    : DriveError{};
  }
  DriveError read_at(uint64_t offset, char* buffer, size_t size, size_t* got) override {
    if (DriveError e = load_existing()) return e;
    if (disk::Fault f = file_->read(offset, buffer, size, got)) return fault(f);
    return {};
  }
  DriveError write_at(uint64_t offset, const char* data, size_t size, size_t* done) override {
    if (DriveError e = load_existing()) return e;
    if (disk::Fault f = file_->write(offset, data, size)) return fault(f);
    *done = size;
    return {};
  }
  DriveError size(uint64_t* size) override {
    if (DriveError e = load_existing()) return e;
    *size = file_->size();
    return {};
  }
  // A length the file already has is set all the same: the next sync then gives back the
  // clusters that a store which failed part-way left in the file's chain.
  DriveError set_size(uint64_t size) override {
    if (DriveError e = load_existing()) return e;
    if (size == file_->size() && size > 0) {
      char first = 0;
      size_t got = 0;
      if (disk::Fault f = file_->read(0, &first, 1, &got)) return fault(f);
      if (disk::Fault f = file_->write(0, &first, got)) return fault(f);
    }
    if (disk::Fault f = file_->truncate(size)) return fault(f);
    return {};
  }
  // Carries the handle's writes to the image, syncs it and reads the sectors back. After one
  // that fails, what the image holds is known only by reading it again: the handle's copy goes.
  // One whose undo could not put the image back stays, failing every call, so that the
  // handle's own undo fails too and says the save is part-written.
  DriveError sync() override {
    if (DriveError e = load_existing()) return e;
    image_->forget_reads();  // a store reads the volume again as the disk holds it
    if (disk::Fault f = file_->sync()) {
      DriveError e = fault(f);
      if (file_->usable()) return e;  // a fault: the image's state is not known
      file_.reset();
      image_.reset();
      return e;
    }
    return {};
  }
  DriveError close() override {
    disk::Fault f;
    if (file_ && file_->changed()) {
      image_->forget_reads();
      f = file_->sync();  // as a host file's writes stay
    }
    DriveError failed = f ? fault(f) : DriveError{};
    file_.reset();
    image_.reset();
    std::unique_ptr<DriveFile> image_file = std::move(image_file_);  // closed once
    DriveError e = image_file->close();
    if (failed) return failed;
    return e;
  }

 private:
  // The volume and the file's entry, read from the image as it is now.
  DriveError load() {
    if (file_) return {};
    if (!image_) {
      uint64_t size = 0;
      if (DriveError e = image_file_->size(&size)) return e;
      image_ = std::make_unique<FileImage>(*image_file_, size, writable_);
    }
    if (disk::Fault f = disk::VolumeFile::open(*image_, name_, &file_)) return fault(f);
    return {};
  }
  // Loaded, and the file there: it may have gone since it was looked up.
  DriveError load_existing() {
    if (DriveError e = load()) return e;
    return file_->exists() ? DriveError{} : host::drive_fault(DriveFault::missing);
  }
  DriveError fault(const disk::Fault& f) const { return volume_error(f, image_.get()); }

  std::unique_ptr<DriveFile> image_file_;
  bool writable_;     // the image file is open for writing
  std::string held_;  // why not, when another program holds it so
  bool locked_ = false;
  std::string name_;
  std::unique_ptr<FileImage> image_;
  std::unique_ptr<disk::VolumeFile> file_;
};

class ImageDrive : public Drive {
 public:
  DriveError list(std::vector<std::string>* names) override {
    Look what;
    names->clear();
    if (DriveError e = read_names(names, &what)) return e;
    if (what != Look::regular) return DriveError{DriveFault::not_regular, NOT_REGULAR};
    return {};
  }
  // A file of the root directory is a regular file, as the image is; an image that has become
  // something else is shown as what it is, and refused.
  DriveError look(const std::string& name, Look* what) override {
    std::vector<std::string> names;
    if (DriveError e = read_names(&names, what)) return e;
    if (*what == Look::regular)
      *what = std::find(names.begin(), names.end(), name) == names.end() ? Look::missing
                                                                         : Look::regular;
    return {};
  }
  DriveError open(const std::string& name, OpenMode mode,
                  std::unique_ptr<DriveFile>* out) override {
    bool writable = false;
    std::string held;
    std::unique_ptr<DriveFile> image_file;
    if (DriveError e = open_image(mode != OpenMode::read_only, &image_file, &writable, &held))
      return e;
    auto file = std::make_unique<FileInImage>(std::move(image_file), writable, held, name);
    if (mode == OpenMode::create) {
      if (DriveError e = file->create()) return e;
    }
    *out = std::move(file);
    return {};
  }
  // A created entry is on the disk when its create returns.
  DriveError sync_directory() override { return {}; }
};

}  // namespace

disk::Fault FileImage::failed(DriveError e) {
  failure_ = std::move(e);
  return disk::Fault::of(disk::Fault::Kind::image_file, failure_.words);
}

disk::Fault FileImage::read(uint64_t offset, void* buffer, size_t size) {
  if (!inside(offset, size)) return disk::Fault::of(disk::Fault::Kind::missing_sector);
  if (keeping_ && kept(offset, buffer, size)) return {};
  size_t got = 0;
  if (DriveError e = read_at(file_, offset, static_cast<char*>(buffer), size, &got))
    return failed(std::move(e));
  // The file got shorter since it was measured: the sector is gone.
  if (got < size) return disk::Fault::of(disk::Fault::Kind::missing_sector);
  if (keeping_) {
    std::string& bytes = kept_[offset];
    if (bytes.size() < size) bytes.assign(static_cast<char*>(buffer), size);
  }
  return {};
}

// A read that reads before cover whole, as tracks read one by one cover sectors that lie
// across them. They are few: a header, a track or two, the volume's areas and the save.
bool FileImage::kept(uint64_t offset, void* buffer, size_t size) const {
  uint8_t* into = static_cast<uint8_t*>(buffer);
  for (uint64_t at = offset, end = offset + size; at < end;) {
    size_t n = 0;
    for (auto it = kept_.upper_bound(at); it != kept_.begin() && n == 0;) {
      --it;
      const auto& [from, bytes] = *it;
      if (at - from < bytes.size()) {
        n = static_cast<size_t>(std::min<uint64_t>(bytes.size() - (at - from), end - at));
        std::memcpy(into + (at - offset), bytes.data() + (at - from), n);
      }
    }
    if (n == 0) return false;
    at += n;
  }
  return true;
}

disk::Fault FileImage::write(uint64_t offset, const void* data, size_t size) {
  if (!writable_) return disk::Fault::of(disk::Fault::Kind::write_protect);
  if (!inside(offset, size)) return disk::Fault::of(disk::Fault::Kind::missing_sector);
  kept_.clear();
  if (DriveError e = write_at(file_, offset, static_cast<const char*>(data), size))
    return failed(std::move(e));
  return {};
}

disk::Fault FileImage::sync() {
  kept_.clear();
  if (DriveError e = file_.sync()) return failed(std::move(e));
  keeping_ = true;
  return {};
}

Drive& image_drive() {
  static ImageDrive drive;
  return drive;
}

namespace {

// What the names of the root directory say of the one wanted.
void take_match(const std::vector<std::string>& names, const std::string& wanted,
                NameFound* found) {
  found->matches = matching(names, wanted);
  found->looked = true;
  if (found->matches.size() > 1) return;
  found->name = found->matches.empty() ? wanted : found->matches[0];
  found->what = found->matches.empty() ? Look::missing : Look::regular;
  found->matches.clear();
}

}  // namespace

// Locked before the volume is read, so that what the name is looked up in is what the file is
// then read from: no other program that takes the lock can change it in between.
DriveError open_in_image(const std::string& wanted, NameFound* found,
                         std::unique_ptr<DriveFile>* out) {
  *found = NameFound{};
  bool writable = false;
  std::string held;
  std::unique_ptr<DriveFile> image_file;
  if (DriveError e = open_image(true, &image_file, &writable, &held)) return e;
  std::vector<std::string> names;
  if (DriveError locked = image_file->lock()) {
    // Held by another program: the names, read without the lock, tell a file that is there
    // from one a create would make, for the line to say reading or writing.
    close_quietly(image_file);
    Look what = Look::missing;
    if (DriveError e = read_names(&names, &what)) return e;
    if (what != Look::regular) return DriveError{DriveFault::not_regular, NOT_REGULAR};
    take_match(names, wanted, found);
    return locked;
  }
  uint64_t size = 0;
  if (DriveError e = image_file->size(&size)) return e;
  auto image = std::make_unique<FileImage>(*image_file, size, writable);
  std::unique_ptr<disk::VolumeFile> volume;
  if (disk::Fault f = disk::VolumeFile::mount_image(*image, &volume))
    return volume_error(f, image.get());
  names = volume->names();
  take_match(names, wanted, found);
  if (found->matches.empty()) {  // one file, or none: made here
    // Looked for on the volume the names came from. One that cannot be found says why where it
    // is first needed, as when the volume is read then.
    if (volume->look_up(found->name)) volume.reset();
    auto file = std::make_unique<FileInImage>(std::move(image_file), std::move(image),
                                              std::move(volume), writable, held, found->name);
    if (found->what == Look::missing) {
      if (DriveError e = file->create()) return e;
      found->created = true;
    }
    *out = std::move(file);
  }
  return {};
}

}  // namespace dos
