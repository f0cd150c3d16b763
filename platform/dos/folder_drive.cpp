// Drive B as a folder of the host, through the host's file calls (sys().drive_b.files).
#include <cerrno>

#include "platform/dos/drive_b.h"
#include "platform/dos/system.h"
#include "platform/host/process.h"

namespace dos {

namespace {

// A file of the folder: a descriptor of the host, and the calls it was opened with, so that it
// is closed by them whatever becomes of the system's.
class FolderFile : public DriveFile {
 public:
  FolderFile(const FileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~FolderFile() override {
    if (fd_ >= 0) close_quietly(calls_, fd_);
  }

  DriveError settle() override { return settle_descriptor(calls_, fd_); }
  DriveError lock() override { return lock_file(calls_, fd_); }
  DriveError identity(FileIdentity* id) override { return identity_of(calls_, fd_, id); }
  DriveError writable() override { return {}; }
  DriveError read_at(uint64_t offset, char* buffer, size_t size, size_t* got) override {
    ssize_t n;
    do {
      n = calls_.pread(fd_, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return host_error(errno);
    *got = static_cast<size_t>(n);
    return {};
  }
  DriveError write_at(uint64_t offset, const char* data, size_t size, size_t* done) override {
    ssize_t n;
    do {
      n = calls_.pwrite(fd_, data, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return host_error(errno);
    if (n == 0 && size > 0) return host_error(ENOSPC);
    *done = static_cast<size_t>(n);
    return {};
  }
  DriveError size(uint64_t* size) override {
    struct stat st;
    if (calls_.fstat(fd_, &st) != 0) return host_error(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return {};
  }
  DriveError set_size(uint64_t size) override {
    return calls_.ftruncate(fd_, static_cast<off_t>(size)) == 0 ? DriveError{} : host_error(errno);
  }
  DriveError sync() override { return calls_.fsync(fd_) == 0 ? DriveError{} : host_error(errno); }
  DriveError close(bool* interrupted) override {
    int fd = fd_;
    fd_ = -1;
    *interrupted = false;
    if (calls_.close(fd) == 0) return {};
    *interrupted = errno == EINTR;
    return host_error(errno);
  }

 private:
  FileCalls calls_;
  int fd_;
};

// The folder that stands for drive B, or the one that holds its image.
class FolderDrive : public Drive {
 public:
  explicit FolderDrive(bool of_image) : of_image_(of_image) {}

  DriveError list(std::vector<std::string>* names) override {
    return calls().list_names(dir().c_str(), names) == 0 ? DriveError{} : host_error(errno);
  }
  DriveError look(const std::string& name, Look* what) override {
    std::string p = path(name);
    struct stat st;
    if (calls().lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return host_error(errno);
      *what = Look::missing;
      return {};
    }
    if (S_ISLNK(st.st_mode) && calls().stat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return host_error(errno);
      *what = Look::dangling_link;
      return {};
    }
    *what = S_ISREG(st.st_mode)   ? Look::regular
            : S_ISDIR(st.st_mode) ? Look::directory
                                  : Look::other;
    return {};
  }
  // O_NONBLOCK so that opening a FIFO never waits for a writer; O_NOCTTY so that a terminal
  // never becomes ours. Creating is with O_EXCL, so that a name that has meanwhile become a
  // link is refused, never followed to create a file somewhere else.
  DriveError open(const std::string& name, OpenMode mode,
                  std::unique_ptr<DriveFile>* out) override {
    int flags = mode == OpenMode::read_only ? O_RDONLY
                : mode == OpenMode::create  ? O_RDWR | O_CREAT | O_EXCL
                                            : O_RDWR;
    std::string p = path(name);
    int fd;
    do {
      fd = calls().open(p.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return host_error(errno);
    *out = std::make_unique<FolderFile>(calls(), fd);
    return {};
  }
  DriveError sync_names() override {
    return calls().sync_directory(dir().c_str()) == 0 ? DriveError{} : host_error(errno);
  }

 private:
  static const FileCalls& calls() { return sys().drive_b.files; }
  std::string dir() const { return of_image_ ? split_image_path().first : sys().drive_b.path; }
  // A root ("/", "C:\\") already ends with its separator.
  std::string path(const std::string& name) const {
    std::string d = dir();
    if (!d.empty() && (d.back() == '/' || d.back() == host::PATH_SEPARATOR)) return d + name;
    return d + host::PATH_SEPARATOR + name;
  }

  bool of_image_;
};

}  // namespace

DriveError settle_descriptor(const FileCalls& calls, int fd) {
  struct stat st;
  if (calls.fstat(fd, &st) != 0) return host_error(errno);
  if (DriveError e = regular(st)) return e;
  int flags = calls.fcntl(fd, F_GETFL, 0);
  if (flags < 0 || calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return host_error(errno);
  return {};
}

DriveError identity_of(const FileCalls& calls, int fd, FileIdentity* id) {
  struct stat st;
  if (calls.fstat(fd, &st) != 0) return host_error(errno);
  *id = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return {};
}

std::pair<std::string, std::string> split_image_path() {
  const std::string& path = sys().drive_b.path;
#ifdef _WIN32
  size_t cut = path.find_last_of("\\/");
#else
  size_t cut = path.find_last_of('/');
#endif
  if (cut == std::string::npos) return {".", path};
  return {cut == 0 ? path.substr(0, 1) : path.substr(0, cut), path.substr(cut + 1)};
}

Drive& around(Drive& folder) {
  return sys().drive_b.around_folder ? sys().drive_b.around_folder(folder) : folder;
}

Drive& folder_drive() {
  static FolderDrive drive(false);
  return around(drive);
}

Drive& image_folder() {
  static FolderDrive drive(true);
  return around(drive);
}

}  // namespace dos
