// Drive B's opens: the file found, opened for reading and writing (created only when missing),
// checked to be a regular file and locked from the open to the close; and the reads and writes
// every part makes through it.
#include <memory>
#include <string>

#include "platform/dos/drive_b.h"
#include "platform/dos/holders.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/system.h"
#include "platform/host/process.h"

namespace dos {

Drive& drive_b() { return sys().drive_b.is_image ? image_drive() : folder_drive(); }

DiskFailure failure(Access access, const DriveError& e) { return DiskFailure{access, e.words}; }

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

void close_quietly(std::unique_ptr<DriveFile>& file) {
  if (!file) return;
  file->close();
  file.reset();
}

namespace {

// The host's path of a file in drive B's folder, for the system to name who holds it.
std::string save_path(const std::string& name) {
  const std::string& dir = sys().drive_b.path;
  if (!dir.empty() &&
      (dir.back() == host::PATH_SEPARATOR || dir.back() == '/' || dir.back() == ':'))
    return dir + name;
  return dir + host::PATH_SEPARATOR + name;
}

// A file just opened: locked from here to the close.
DiskFailure lock_open(OpenFile& f, DriveFile& file, Access access) {
  if (DriveError e = file.lock()) return failure(access, e);
  // A store that could not be put back is put back only on the file it wrote.
  if (!f.store.part_written) {
    if (DriveError e = file.identity(&f.identity)) return failure(access, e);
  }
  return {};
}

}  // namespace

// Opens for reading and writing; only a missing file is created, and nothing is truncated.
DiskFailure open_file(OpenFile& f) {
  f.write_refused.clear();
  f.created = false;
  Access access = Access::read;
  std::unique_ptr<DriveFile> file;
  DriveError e;
  // A file that vanishes between the listing and the open, or one that appears before the
  // create, was renamed or replaced meanwhile: look again, once, rather than open or make a
  // file beside whatever took its place.
  for (int look = 0;; ++look) {
    bool exists = false;
    Look what = Look::missing;
    if (DiskFailure found = find_file(f, exists, what)) return found;
    if (exists) {
      if (DiskFailure not_regular = check_regular(what)) return not_regular;
      access = Access::read;
      e = drive_b().open(f.shown_name, OpenMode::read_write, &file);
      if (e.fault == DriveFault::missing && look == 0) continue;
      if (host::refuses_writing(e) || shared_for_reading_only(e)) {
        // A save that cannot be written can still be shown; a store reports why it cannot. One
        // that an emulator holds and shares for reading (Windows) is shown too.
        f.write_refused =
            host::refuses_writing(e) ? e.words : held_from_writing(save_path(f.shown_name));
        e = drive_b().open(f.shown_name, OpenMode::read_only, &file);
      }
    } else {
      access = Access::write;  // creating is writing
      e = drive_b().open(f.shown_name, OpenMode::create, &file);
      if (e.fault == DriveFault::exists && look == 0) continue;
      f.created = !e;
    }
    break;
  }
  if (e) return failure(access, e);
  if (DiskFailure locked = lock_open(f, *file, access)) {
    close_quietly(file);
    return locked;
  }
  f.file = std::move(file);
  return {};
}

DriveError read_at(DriveFile& file, uint64_t offset, char* into, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    size_t n = 0;
    if (DriveError e = file.read_at(offset + *got, into + *got, size - *got, &n)) return e;
    if (n == 0) break;
    *got += n;
  }
  return {};
}

DriveError read_at(DriveFile& file, uint64_t offset, size_t size, std::string& into) {
  // Through a buffer of its own: a string made longer first fills what it adds with zeros, only
  // for the read to write over them.
  std::unique_ptr<char[]> buffer(new char[size]);
  size_t got = 0;
  DriveError e = read_at(file, offset, buffer.get(), size, &got);
  if (!e) into.append(buffer.get(), got);
  return e;
}

DriveError write_at(DriveFile& file, uint64_t offset, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    size_t n = 0;
    if (DriveError e = file.write_at(offset + done, data + done, size - done, &n)) return e;
    done += n;
  }
  return {};
}

}  // namespace dos
