#include "platform/dos/image_drive.h"

#include <algorithm>
#include <cerrno>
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

// The volume's faults in the words of the disk-error line; a full disk as a folder words it.
DriveError volume_error(const disk::Fault& f) {
  if (f.kind == disk::Fault::Kind::system) return host_error(f.error);
  if (f.kind == disk::Fault::Kind::disk_full) return host_error(ENOSPC);
  return DriveError{0, disk::describe(f)};
}

disk::ImageCalls image_calls() {
  const FileCalls& c = sys().drive_b.files;
  return disk::ImageCalls{c.pread, c.pwrite, c.fsync};
}

int open_host(const char* path, int flags) {
  int fd;
  do {
    fd = sys().drive_b.files.open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The image file, for writing where it may be written and asked for; for reading otherwise,
// so that a save on a read-only image can still be shown.
int open_image(bool for_writing, bool* writable) {
  const char* image = sys().drive_b.path.c_str();
  *writable = false;
  if (for_writing) {
    int fd = open_host(image, O_RDWR);
    if (fd >= 0) {
      *writable = true;
      return fd;
    }
    if (errno != EACCES && errno != EROFS && errno != EPERM) return -1;
  }
  return open_host(image, O_RDONLY);
}

// The names in the image's root directory, read without a lock: the open that follows locks
// and reads again. `st` is the image file's; a file that is not regular is not read.
DriveError read_names(std::vector<std::string>* names, struct stat* st) {
  int fd = open_host(sys().drive_b.path.c_str(), O_RDONLY);
  if (fd < 0) return host_error(errno);
  DriveError e;
  if (sys().drive_b.files.fstat(fd, st) != 0) {
    e = host_error(errno);
  } else if (S_ISREG(st->st_mode)) {
    disk::DescriptorImage image(fd, static_cast<uint64_t>(st->st_size), false, image_calls());
    if (disk::Fault f = disk::VolumeFile::list(image, names)) e = volume_error(f);
  }
  close_quietly(sys().drive_b.files, fd);
  return e;
}

// One file inside the image, open: the image file's descriptor, and the volume read from it at
// the first call that needs it, which comes after the lock.
class ImageFile : public DriveFile {
 public:
  ImageFile(int fd, bool writable, std::string name)
      : calls_(sys().drive_b.files), fd_(fd), writable_(writable), name_(std::move(name)) {}
  ~ImageFile() override {
    if (fd_ >= 0) close_quietly(calls_, fd_);
  }

  // Creating changes the image, so it happens at the open, with the image locked, as DOS's
  // create does.
  DriveError create() {
    struct stat st;
    if (calls_.fstat(fd_, &st) != 0) return host_error(errno);
    if (!S_ISREG(st.st_mode)) return {};  // settle() refuses it
    if (DriveError e = lock()) return e;
    if (DriveError e = load()) return e;
    if (file_->exists()) return host_error(EEXIST);
    // Another program that writes the image would write over the new entry.
    if (std::string held = held_for_writing(st.st_dev, st.st_ino); !held.empty())
      return DriveError{0, held};
    if (disk::Fault f = file_->create(std::time(nullptr))) return volume_error(f);
    return {};
  }

  // The image file's own: what the image is, its lock, which file it is.
  DriveError settle() override { return settle_descriptor(calls_, fd_); }
  DriveError lock() override { return lock_file(calls_, fd_); }
  DriveError identity(FileIdentity* id) override { return identity_of(calls_, fd_, id); }
  DriveError writable() override {
    if (DriveError e = load_existing()) return e;
    return file_->write_protected() ? DriveError{0, WRITE_PROTECT} : DriveError{};
  }
  DriveError read_at(uint64_t offset, char* buffer, size_t size, size_t* got) override {
    if (DriveError e = load_existing()) return e;
    if (disk::Fault f = file_->read(offset, buffer, size, got)) return volume_error(f);
    return {};
  }
  DriveError write_at(uint64_t offset, const char* data, size_t size, size_t* done) override {
    if (DriveError e = load_existing()) return e;
    if (disk::Fault f = file_->write(offset, data, size)) return volume_error(f);
    *done = size;
    return {};
  }
  // A length the file already has is set all the same: the next sync then gives back the
  // clusters that a store which failed part-way left in the file's chain.
  DriveError set_size(uint64_t size) override {
    if (DriveError e = load_existing()) return e;
    if (size == file_->size() && size > 0) {
      char first = 0;
      size_t got = 0;
      if (disk::Fault f = file_->read(0, &first, 1, &got)) return volume_error(f);
      if (disk::Fault f = file_->write(0, &first, got)) return volume_error(f);
    }
    if (disk::Fault f = file_->truncate(size)) return volume_error(f);
    return {};
  }
  // Carries the handle's writes to the image, syncs it and reads the sectors back. After one
  // that fails, what the image holds is known only by reading it again: the handle's copy goes.
  DriveError sync() override {
    if (DriveError e = load_existing()) return e;
    if (disk::Fault f = file_->sync()) {
      file_.reset();
      image_.reset();
      return volume_error(f);
    }
    return {};
  }
  DriveError close(bool* interrupted) override {
    *interrupted = false;
    disk::Fault f;
    if (file_ && file_->changed()) f = file_->sync();  // as a host file's writes stay
    int fd = fd_;
    fd_ = -1;
    DriveError e;
    if (calls_.close(fd) != 0) {
      *interrupted = errno == EINTR;
      e = host_error(errno);
    }
    if (f) return volume_error(f);
    return e;
  }

 private:
  // The volume and the file's entry, read from the image as it is now.
  DriveError load() {
    if (file_) return {};
    struct stat st;
    if (calls_.fstat(fd_, &st) != 0) return host_error(errno);
    if (!S_ISREG(st.st_mode)) return DriveError{0, NOT_REGULAR};
    image_ = std::make_unique<disk::DescriptorImage>(fd_, static_cast<uint64_t>(st.st_size),
                                                     writable_, image_calls());
    if (disk::Fault f = disk::VolumeFile::open(*image_, name_, &file_)) return volume_error(f);
    return {};
  }
  // Loaded, and the file there: it may have gone since it was looked up.
  DriveError load_existing() {
    if (DriveError e = load()) return e;
    return file_->exists() ? DriveError{} : host_error(ENOENT);
  }

  FileCalls calls_;
  int fd_;
  bool writable_;  // the image file is open for writing
  std::string name_;
  std::unique_ptr<disk::DescriptorImage> image_;
  std::unique_ptr<disk::VolumeFile> file_;
};

class ImageDrive : public Drive {
 public:
  DriveError list(std::vector<std::string>* names) override {
    struct stat st;
    names->clear();
    if (DriveError e = read_names(names, &st)) return e;
    if (!S_ISREG(st.st_mode)) return DriveError{0, NOT_REGULAR};
    return {};
  }
  // A file of the root directory is a regular file, as the image is; an image that has become
  // something else is shown as what it is, and refused.
  DriveError look(const std::string& name, Look* what) override {
    std::vector<std::string> names;
    struct stat st;
    if (DriveError e = read_names(&names, &st)) return e;
    if (!S_ISREG(st.st_mode))
      *what = S_ISDIR(st.st_mode) ? Look::directory : Look::other;
    else
      *what = std::find(names.begin(), names.end(), name) == names.end() ? Look::missing
                                                                         : Look::regular;
    return {};
  }
  DriveError open(const std::string& name, OpenMode mode,
                  std::unique_ptr<DriveFile>* out) override {
    bool writable = false;
    int fd = open_image(mode != OpenMode::read_only, &writable);
    if (fd < 0) return host_error(errno);
    auto file = std::make_unique<ImageFile>(fd, writable, name);
    if (mode == OpenMode::create) {
      if (DriveError e = file->create()) return e;
    }
    *out = std::move(file);
    return {};
  }
  // A created entry is on the disk when its create returns.
  DriveError sync_names() override { return {}; }
};

}  // namespace

Drive& image_drive() {
  static ImageDrive drive;
  return drive;
}

std::string check_image(const char* path) {
  int fd = open_host(path, O_RDONLY);
  if (fd < 0) return host::error_text(errno);
  std::string problem;
  struct stat st;
  if (sys().drive_b.files.fstat(fd, &st) != 0) {
    problem = host::error_text(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = NOT_REGULAR;
  } else {
    disk::DescriptorImage image(fd, static_cast<uint64_t>(st.st_size), false, image_calls());
    std::vector<std::string> names;
    if (disk::Fault f = disk::VolumeFile::list(image, &names)) problem = disk::describe(f);
  }
  close_quietly(sys().drive_b.files, fd);
  return problem;
}

}  // namespace dos
