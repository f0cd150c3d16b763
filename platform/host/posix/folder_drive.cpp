// A folder as a drive on POSIX: a descriptor per open file, flock for the lock, and every
// failure worded by the C library.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/host/drive.h"
#include "platform/host/posix/errors.h"
#include "platform/host/posix/lease.h"
#include "platform/host/process.h"

namespace host {

DriveFault fault_of(int error) {
  switch (error) {
    case ENOENT:
      return DriveFault::missing;
    case EEXIST:
      return DriveFault::exists;
    case EACCES:
    case EPERM:
      return DriveFault::refused;
    case EROFS:
      return DriveFault::read_only;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
      return DriveFault::in_use;
    case EISDIR:
      return DriveFault::is_folder;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return DriveFault::full;
  }
  return DriveFault::io;
}

DriveError drive_error(int error) { return DriveError{fault_of(error), error_text(error)}; }

// The errno whose words the C library gives each fault.
std::string fault_words(DriveFault fault) {
  switch (fault) {
    case DriveFault::none:
      return "";
    case DriveFault::missing:
      return error_text(ENOENT);
    case DriveFault::exists:
      return error_text(EEXIST);
    case DriveFault::refused:
      return error_text(EACCES);
    case DriveFault::read_only:
      return error_text(EROFS);
    case DriveFault::write_protected:
      return "Write protect";
    case DriveFault::in_use:
      return IN_USE;
    case DriveFault::not_regular:
      return NOT_REGULAR;
    case DriveFault::is_folder:
      return error_text(EISDIR);
    case DriveFault::full:
      return error_text(ENOSPC);
    case DriveFault::damaged:
    case DriveFault::changed_elsewhere:
    case DriveFault::io:
      break;
  }
  return error_text(EIO);
}

namespace {

DriveError failed(int error) { return drive_error(error); }
DriveError failed() { return failed(errno); }

// The data on the disk is what counts; where the system can, skip flushing unchanged metadata.
// macOS's fsync stops at the drive's cache; F_FULLFSYNC goes through it, where the file system
// has it.
int sync_data(int fd) {
#if defined(__linux__)
  return ::fdatasync(fd);
#elif defined(__APPLE__)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return ::fsync(fd);
#else
  return ::fsync(fd);
#endif
}

int keep_access_time() {
#ifdef O_NOATIME
  return O_NOATIME;
#else
  return 0;
#endif
}

int open_retrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Look look_of(mode_t mode) {
  return S_ISREG(mode) ? Look::regular : S_ISDIR(mode) ? Look::directory : Look::other;
}

// Whether the file at `path` is held elsewhere, and for reading only, as leases on a descriptor
// of this process's, open for reading only and closed again, tell: a write lease is refused while
// any other open exists, and a read lease granted only while none anywhere is for writing, of
// any user's. Asked just before the file is opened here for writing: once it is, this process's
// own open counts as a writer and no lease answers any more. A file nobody else holds needs no
// answer kept: the store's own write lease tells that again, where it is granted. Closed before
// the lock is taken, which some file systems make a lock that any close of the file lets go.
bool held_for_reading_only(const std::string& path, struct stat* seen) {
  int fd = open_retrying(path, O_RDONLY);
  if (fd < 0) return false;
  bool readers = false;
  if (::fstat(fd, seen) == 0 && S_ISREG(seen->st_mode)) {
    Lease alone(fd, LeaseKind::write);
    if (!alone.held()) {
      Lease read(fd, LeaseKind::read);
      readers = read.held() && read.let_go();  // broken, whatever opened meanwhile may write
    }
  }
  ::close(fd);
  return readers;
}

class FolderFile : public DriveFile {
 public:
  explicit FolderFile(int fd) : fd_(fd) {}
  ~FolderFile() override {
    lease_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  // Only a regular file is a save: a FIFO would hang every read and a device is no disk. Once
  // that is known, its reads wait again as a file's do.
  DriveError check_regular() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failed();
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (!S_ISREG(st.st_mode)) return DriveError{DriveFault::not_regular, NOT_REGULAR};
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed();
    return {};
  }
  // A file system without locks is no failure: the check against the last load still guards.
  DriveError lock() override {
    int locked;
    do {
      locked = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return {};
    if (errno == EWOULDBLOCK) return DriveError{DriveFault::in_use, IN_USE};
    return failed();
  }
  DriveError identity(FileIdentity* id) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failed();
    *id = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return {};
  }
  DriveError writable() override { return {}; }
  DriveError read_at(uint64_t offset, char* buffer, size_t size, size_t* got) override {
    ssize_t n;
    do {
      n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failed();
    *got = static_cast<size_t>(n);
    return {};
  }
  DriveError write_at(uint64_t offset, const char* data, size_t size, size_t* done) override {
    ssize_t n;
    do {
      n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failed();
    if (n == 0 && size > 0) return failed(ENOSPC);
    *done = static_cast<size_t>(n);
    return {};
  }
  DriveError size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failed();
    *size = static_cast<uint64_t>(st.st_size);
    return {};
  }
  DriveError set_size(uint64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? DriveError{} : failed();
  }
  DriveError sync() override { return sync_data(fd_) == 0 ? DriveError{} : failed(); }
  bool hold_off_others() override {
    lease_.reset();  // one at a time: letting an old one go would let the new one go too
    lease_ = std::make_unique<Lease>(fd_, LeaseKind::write);
    return lease_->held();
  }
  void let_others_in() override { lease_.reset(); }
  // While held off, none has it open at all; and a file others held only for reading just before
  // this open was written by none then.
  bool written_by_no_one_else() override {
    return (lease_ && lease_->held()) || readers_only_at_open_;
  }
  // What held_for_reading_only found, when this descriptor leads to the same file.
  void held_for_reading_only_at_open(const struct stat& seen) {
    struct stat st;
    readers_only_at_open_ =
        ::fstat(fd_, &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino;
  }
  // A close that a signal cuts short has closed the file all the same.
  DriveError close() override {
    lease_.reset();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0 || errno == EINTR) return {};
    return failed();
  }

 private:
  int fd_;
  std::unique_ptr<Lease> lease_;  // while a store holds others off
  bool readers_only_at_open_ = false;
};

class Folder : public Drive {
 public:
  explicit Folder(std::string dir) : dir_(std::move(dir)) {}

  DriveError list(std::vector<std::string>* names) override {
    DIR* d = ::opendir(dir_.c_str());
    if (d == nullptr) return failed();
    names->clear();
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names->push_back(e->d_name);
    }
    int error = errno;
    ::closedir(d);
    return error == 0 ? DriveError{} : failed(error);
  }
  DriveError look(const std::string& name, Look* what) override {
    std::string p = path(name);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return failed();
      *what = Look::missing;
      return {};
    }
    if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return failed();
      *what = Look::dangling_link;
      return {};
    }
    *what = look_of(st.st_mode);
    return {};
  }
  // O_NONBLOCK so that opening a FIFO never waits for a writer; O_NOCTTY so that a terminal
  // never becomes ours. Creating is with O_EXCL, so that a name that has meanwhile become a
  // link is refused, never followed to create a file somewhere else.
  DriveError open(const std::string& name, OpenMode mode,
                  std::unique_ptr<DriveFile>* out) override {
    int flags = mode == OpenMode::read_only || mode == OpenMode::look ? O_RDONLY
                : mode == OpenMode::create                            ? O_RDWR | O_CREAT | O_EXCL
                                                                      : O_RDWR;
    std::string p = path(name);
    struct stat seen;
    bool readers_only = mode == OpenMode::read_write && held_for_reading_only(p, &seen);
    int fd = open_retrying(p, flags | (mode == OpenMode::look ? keep_access_time() : 0));
    // Only the file's owner may keep its access time.
    if (fd < 0 && errno == EPERM && mode == OpenMode::look) fd = open_retrying(p, flags);
    if (fd < 0) return failed();
    auto file = std::make_unique<FolderFile>(fd);
    if (DriveError e = file->check_regular()) return e;
    if (readers_only) file->held_for_reading_only_at_open(seen);
    *out = std::move(file);
    return {};
  }
  DriveError sync_directory() override {
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed();
    int result = ::fsync(fd);
    int error = errno;
    ::close(fd);
    return result == 0 ? DriveError{} : failed(error);
  }

 private:
  // A root ("/") already ends with its separator.
  std::string path(const std::string& name) const {
    if (!dir_.empty() && dir_.back() == PATH_SEPARATOR) return dir_ + name;
    return dir_ + PATH_SEPARATOR + name;
  }

  std::string dir_;
};

}  // namespace

std::unique_ptr<Drive> folder(const std::string& dir) { return std::make_unique<Folder>(dir); }

DriveError look_path(const std::string& path, Look* what) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failed();
  *what = look_of(st.st_mode);
  return {};
}

}  // namespace host
