#include "platform/dos/image_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "platform/disk/volume_file.h"
#include "platform/dos/drive_b.h"
#include "platform/dos/holders.h"
#include "platform/dos/system.h"
#include "platform/host/file_calls.h"
#include "platform/host/process.h"

namespace dos {

namespace {

std::string fault_text;  // the words for the last IMAGE_FAULT

int fail(const disk::Fault& f) {
  if (f.kind == disk::Fault::Kind::system) {
    errno = f.error;
  } else if (f.kind == disk::Fault::Kind::disk_full) {
    errno = ENOSPC;  // the same words as a full disk under a directory
  } else {
    fault_text = disk::describe(f);
    errno = IMAGE_FAULT;
  }
  return -1;
}

int fail_with(const char* text) {
  fault_text = text;
  errno = IMAGE_FAULT;
  return -1;
}

// One file inside the image, open: the image file's descriptor, and the volume read from it at
// the first call that needs it, which comes after the lock.
struct Handle {
  int fd = -1;
  bool writable = false;  // the image file is open for writing
  std::string name;       // in the image's root directory
  off_t position = 0;
  std::unique_ptr<disk::DescriptorImage> image;
  std::unique_ptr<disk::VolumeFile> file;
};

std::map<int, Handle> handles;
int next_id = 1 << 20;  // far from the host's descriptors, so that a mix-up cannot go unseen

Handle* handle_of(int fd) {
  auto found = handles.find(fd);
  if (found != handles.end()) return &found->second;
  errno = EBADF;
  return nullptr;
}

disk::ImageCalls image_calls() {
  const FileCalls& c = sys().drive_b.files;
  return disk::ImageCalls{c.pread, c.pwrite, c.fsync};
}

// The name inside the image for a path on drive B; empty for any other path.
std::string inner_name(const char* path) {
  const std::string& image = sys().drive_b.path;
  std::string p = path;
  if (p.size() <= image.size() + 1 || p.compare(0, image.size(), image) != 0 ||
      p[image.size()] != host::PATH_SEPARATOR)
    return "";
  std::string name = p.substr(image.size() + 1);
  return name.find_first_of("/\\") == std::string::npos ? name : "";
}

int open_host(const char* path, int flags) {
  int fd;
  do {
    fd = sys().drive_b.files.open(path, flags, 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The image file, for writing where it may be written and asked for; for reading otherwise,
// so that a save on a read-only image can still be shown.
int open_image(int flags, bool* writable) {
  const char* image = sys().drive_b.path.c_str();
  int extra = flags & (O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  *writable = false;
  if ((flags & O_ACCMODE) != O_RDONLY) {
    int fd = open_host(image, O_RDWR | extra);
    if (fd >= 0) {
      *writable = true;
      return fd;
    }
    if (errno != EACCES && errno != EROFS && errno != EPERM) return -1;
  }
  return open_host(image, O_RDONLY | extra);
}

// The image file's own descriptors are the host's.
void close_image(int fd) { close_quietly(sys().drive_b.files, fd); }

// The volume and the file's entry, read from the image as it is now.
int load(Handle& h) {
  if (h.file) return 0;
  struct stat st;
  if (sys().drive_b.files.fstat(h.fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return fail_with(NOT_REGULAR);
  h.image = std::make_unique<disk::DescriptorImage>(h.fd, static_cast<uint64_t>(st.st_size),
                                                    h.writable, image_calls());
  if (disk::Fault f = disk::VolumeFile::open(*h.image, h.name, &h.file)) return fail(f);
  return 0;
}

// Loaded, and the file there: it may have gone since it was looked up.
int load_existing(Handle& h) {
  if (load(h) != 0) return -1;
  if (h.file->exists()) return 0;
  errno = ENOENT;
  return -1;
}

int lock(int fd) {
  int error = lock_file(sys().drive_b.files, fd);
  if (error == 0) return 0;
  if (error == EWOULDBLOCK) return fail_with(IN_USE);
  errno = error;
  return -1;
}

// Creating changes the image, so it happens here, with the image locked, as DOS's create does.
int create(Handle& h, int flags) {
  struct stat st;
  if (sys().drive_b.files.fstat(h.fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return 0;  // the caller's own check refuses it
  if (lock(h.fd) != 0 || load(h) != 0) return -1;
  if (h.file->exists()) {
    if (flags & O_EXCL) {
      errno = EEXIST;
      return -1;
    }
    return 0;
  }
  // Another program that writes the image would write over the new entry.
  if (std::string held = held_for_writing(st.st_dev, st.st_ino); !held.empty())
    return fail_with(held.c_str());
  if (disk::Fault f = h.file->create(std::time(nullptr))) return fail(f);
  return 0;
}

int image_open(const char* path, int flags, mode_t) {
  Handle h;
  h.name = inner_name(path);
  if (h.name.empty()) {
    errno = ENOENT;
    return -1;
  }
  h.fd = open_image(flags, &h.writable);
  if (h.fd < 0) return -1;
  if ((flags & O_CREAT) && create(h, flags) != 0) {
    close_image(h.fd);
    return -1;
  }
  int id = next_id++;
  handles.emplace(id, std::move(h));
  return id;
}

ssize_t image_pread(int fd, void* buffer, size_t size, off_t offset) {
  Handle* h = handle_of(fd);
  if (h == nullptr || load_existing(*h) != 0) return -1;
  size_t got = 0;
  if (disk::Fault f = h->file->read(static_cast<uint64_t>(offset), buffer, size, &got))
    return fail(f);
  return static_cast<ssize_t>(got);
}

ssize_t image_pwrite(int fd, const void* data, size_t size, off_t offset) {
  Handle* h = handle_of(fd);
  if (h == nullptr || load_existing(*h) != 0) return -1;
  if (disk::Fault f = h->file->write(static_cast<uint64_t>(offset), data, size)) return fail(f);
  return static_cast<ssize_t>(size);
}

ssize_t image_read(int fd, void* buffer, size_t size) {
  Handle* h = handle_of(fd);
  if (h == nullptr) return -1;
  ssize_t n = image_pread(fd, buffer, size, h->position);
  if (n > 0) h->position += n;
  return n;
}

ssize_t image_write(int fd, const void* data, size_t size) {
  Handle* h = handle_of(fd);
  if (h == nullptr) return -1;
  ssize_t n = image_pwrite(fd, data, size, h->position);
  if (n > 0) h->position += n;
  return n;
}

int image_ftruncate(int fd, off_t length) {
  Handle* h = handle_of(fd);
  if (h == nullptr || load_existing(*h) != 0) return -1;
  if (disk::Fault f = h->file->truncate(static_cast<uint64_t>(length))) return fail(f);
  return 0;
}

// Carries the handle's writes to the image, syncs it and reads the sectors back.
int image_fsync(int fd) {
  Handle* h = handle_of(fd);
  if (h == nullptr || load_existing(*h) != 0) return -1;
  if (disk::Fault f = h->file->sync()) return fail(f);
  return 0;
}

int image_close(int fd) {
  Handle* h = handle_of(fd);
  if (h == nullptr) return -1;
  int result = 0;
  disk::Fault f;
  if (h->file && h->file->changed()) f = h->file->sync();  // as a host file's writes stay
  if (sys().drive_b.files.close(h->fd) != 0) result = -1;
  int error = errno;
  handles.erase(fd);
  if (f) return fail(f);
  errno = error;
  return result;
}

int image_fcntl(int fd, int command, int argument) {
  Handle* h = handle_of(fd);
  return h == nullptr ? -1 : sys().drive_b.files.fcntl(h->fd, command, argument);
}

int image_flock(int fd, int operation) {
  Handle* h = handle_of(fd);
  return h == nullptr ? -1 : sys().drive_b.files.flock(h->fd, operation);
}

int image_fstat(int fd, struct stat* st) {
  Handle* h = handle_of(fd);
  return h == nullptr ? -1 : sys().drive_b.files.fstat(h->fd, st);
}

// The names in the image's root directory, read without a lock: the open that follows locks
// and reads again. `st` is the image file's; a file that is not regular is not read.
int read_names(std::vector<std::string>* names, struct stat* st) {
  int fd = open_host(sys().drive_b.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = 0;
  if (sys().drive_b.files.fstat(fd, st) != 0) {
    result = -1;
  } else if (S_ISREG(st->st_mode)) {
    disk::DescriptorImage image(fd, static_cast<uint64_t>(st->st_size), false, image_calls());
    if (disk::Fault f = disk::VolumeFile::list(image, names)) result = fail(f);
  }
  close_image(fd);
  return result;
}

int image_list_names(const char* dir, std::vector<std::string>* names) {
  if (sys().drive_b.path != dir) {
    errno = ENOTDIR;
    return -1;
  }
  struct stat st;
  names->clear();
  if (read_names(names, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return fail_with(NOT_REGULAR);
  return 0;
}

// A file of the root directory is a regular file, as the image is; an image that has become
// something else is shown as what it is, and the caller refuses it.
int image_stat(const char* path, struct stat* st) {
  std::string name = inner_name(path);
  if (name.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::vector<std::string> names;
  if (read_names(&names, st) != 0) return -1;
  if (!S_ISREG(st->st_mode)) return 0;
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

// A created entry is on the disk when its create returns.
int image_sync_directory(const char*) { return 0; }

}  // namespace

const FileCalls& image_file_calls() {
  static const FileCalls calls{.open = image_open,
                               .read = image_read,
                               .write = image_write,
                               .pread = image_pread,
                               .pwrite = image_pwrite,
                               .ftruncate = image_ftruncate,
                               .fsync = image_fsync,
                               .close = image_close,
                               .fcntl = image_fcntl,
                               .flock = image_flock,
                               .fstat = image_fstat,
                               .stat = image_stat,
                               .lstat = image_stat,
                               .list_names = image_list_names,
                               .sync_directory = image_sync_directory};
  return calls;
}

std::string error_text(int error) {
  return error == IMAGE_FAULT ? fault_text : host::error_text(error);
}

int image_write_refusal(int fd) {
  auto found = handles.find(fd);
  if (found == handles.end()) return 0;
  if (load_existing(found->second) != 0) return errno;
  if (found->second.file->write_protected()) {
    fail_with("Write protect");
    return IMAGE_FAULT;
  }
  return 0;
}

std::string check_image(const char* path) {
  int fd = open_host(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
  close_image(fd);
  return problem;
}

}  // namespace dos
