// Drive B's opens: the file found, opened for reading and writing (created only when missing),
// checked to be a regular file and locked from the open to the close; and the calls every part
// makes through it.
#include <cerrno>
#include <string>

#include "platform/dos/drive_b.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/system.h"
#include "platform/host/process.h"

namespace dos {

// The calls that reach drive B's files: the host's for a directory, the volume's for an image.
const FileCalls& drive() {
  return sys().drive_b.is_image ? image_file_calls() : sys().drive_b.files;
}

DiskFailure failure(Access access, int error) { return DiskFailure{access, error_text(error)}; }

// Ending signals wait while a record is on its way to the disk, so a store is never cut in half.
void begin_writing(OpenFile& f) {
  if (f.writing) return;
  host::hold_endings(true);
  f.writing = true;
}

void end_writing(OpenFile& f) {
  if (!f.writing) return;
  host::hold_endings(false);
  f.writing = false;
}

// O_NONBLOCK so that opening a FIFO never waits for a writer; O_NOCTTY so that a terminal
// never becomes ours.
int retrying_open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = drive().open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_quietly(const FileCalls& calls, int fd) {
  int error = errno;
  calls.close(fd);
  errno = error;
}

int lock_file(const FileCalls& calls, int fd) {
  int locked;
  do {
    locked = calls.flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return 0;
  return errno;
}

// Locks out other instances until the close. A failure, or nothing.
DiskFailure lock(int fd, Access access) {
  int error = lock_file(drive(), fd);
  if (error == 0) return {};
  if (error == EWOULDBLOCK) return DiskFailure{access, IN_USE};
  return failure(access, error);
}

// A file just opened: regular, blocking again, and locked from here to the close.
DiskFailure settle_open(OpenFile& f, int fd, Access access) {
  const FileCalls& calls = drive();
  struct stat st;
  if (calls.fstat(fd, &st) != 0) return failure(access, errno);
  if (DiskFailure e = check_regular(st)) return DiskFailure{access, e.reason};
  int flags = calls.fcntl(fd, F_GETFL, 0);
  if (flags < 0 || calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return failure(access, errno);
  if (DiskFailure e = lock(fd, access)) return e;
  // A store that could not be put back is put back only on the file it wrote.
  if (!f.store.part_written) {
    f.device = st.st_dev;
    f.inode = st.st_ino;
  }
  return {};
}

// Opens for reading and writing; only a missing file is created, and nothing is truncated.
DiskFailure open_file(OpenFile& f) {
  f.write_error = 0;
  f.created = false;
  Access access = Access::read;
  int fd = -1;
  // A file that vanishes between the listing and the open, or one that appears before the
  // create, was renamed or replaced meanwhile: look again, once, rather than open or make a
  // file beside whatever took its place.
  for (int look = 0;; ++look) {
    bool exists = false;
    struct stat st;
    if (DiskFailure e = find_file(f, exists, st)) return e;
    if (exists) {
      if (DiskFailure e = check_regular(st)) return e;
      access = Access::read;
      fd = retrying_open(f.host_path.c_str(), O_RDWR);
      if (fd < 0 && errno == ENOENT && look == 0) continue;
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A save that cannot be written can still be shown; a store reports why it cannot.
        f.write_error = errno;
        fd = retrying_open(f.host_path.c_str(), O_RDONLY);
      }
    } else {
      // Creating is writing. O_EXCL, so that a name that has meanwhile become a link is
      // refused, never followed to create a file somewhere else.
      access = Access::write;
      fd = retrying_open(f.host_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST && look == 0) continue;
      f.created = fd >= 0;
    }
    break;
  }
  if (fd < 0) return failure(access, errno);
  if (DiskFailure e = settle_open(f, fd, access)) {
    close_quietly(fd);
    return e;
  }
  f.fd = fd;
  return {};
}

// Reads from `offset` until `size` bytes or the end of the file; false with errno on an error.
bool read_at(int fd, off_t offset, size_t size, std::string& into) {
  size_t start = into.size();
  into.resize(start + size);
  size_t got = 0;
  while (got < size) {
    ssize_t n =
        drive().pread(fd, into.data() + start + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      into.resize(start);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  into.resize(start + got);
  return true;
}

bool write_at(int fd, off_t offset, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = drive().pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace dos
