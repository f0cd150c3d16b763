#include "platform/disk/image.h"

#include <cerrno>
#include <cstring>

namespace disk {

namespace {

bool inside(uint64_t offset, size_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

}  // namespace

Fault DescriptorImage::read(uint64_t offset, void* buffer, size_t size) {
  if (!inside(offset, size, size_)) return Fault::of(Fault::Kind::missing_sector);
  char* p = static_cast<char*>(buffer);
  for (size_t done = 0; done < size;) {
    ssize_t n = calls_.pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fault::of_errno(errno);
    // The file got shorter since it was measured: the sector is gone.
    if (n == 0) return Fault::of(Fault::Kind::missing_sector);
    done += static_cast<size_t>(n);
  }
  return {};
}

Fault DescriptorImage::write(uint64_t offset, const void* data, size_t size) {
  if (!writable_) return Fault::of(Fault::Kind::write_protect);
  // An image never grows: every sector it has is inside the size it had when it was opened.
  if (!inside(offset, size, size_)) return Fault::of(Fault::Kind::missing_sector);
  const char* p = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = calls_.pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fault::of_errno(errno);
    if (n == 0) return Fault::of_errno(ENOSPC);
    done += static_cast<size_t>(n);
  }
  return {};
}

Fault DescriptorImage::sync() {
  if (calls_.fsync(fd_) != 0) return Fault::of_errno(errno);
  return {};
}

Fault MemoryImage::read(uint64_t offset, void* buffer, size_t size) {
  if (!inside(offset, size, bytes_.size())) return Fault::of(Fault::Kind::missing_sector);
  if (size == 0) return {};  // the buffer of an empty read may be null
  std::memcpy(buffer, bytes_.data() + offset, size);
  return {};
}

Fault MemoryImage::write(uint64_t offset, const void* data, size_t size) {
  if (!writable_) return Fault::of(Fault::Kind::write_protect);
  if (!inside(offset, size, bytes_.size())) return Fault::of(Fault::Kind::missing_sector);
  if (size == 0) return {};
  std::memcpy(bytes_.data() + offset, data, size);
  return {};
}

}  // namespace disk
