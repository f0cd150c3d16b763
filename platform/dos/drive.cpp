#include "platform/dos/drive.h"

#include "platform/dos/drive_b.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/system.h"

namespace dos {

Drive& drive_b() { return sys().drive_b.is_image ? image_drive() : folder_drive(); }

DiskFailure failure(Access access, const DriveError& e) { return DiskFailure{access, e.words}; }

void close_quietly(std::unique_ptr<DriveFile>& file) {
  if (!file) return;
  file->close();
  file.reset();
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
