/*
 * Serves an image held in a string: both calls check the whole range before copying, so a refused
 * one moves no byte and the string never grows.
 */
#include "platform/disk/image.h"

#include <cstring>

namespace disk {

namespace {

bool inside(uint64_t offset, size_t size, uint64_t total) {
  // The sum offset + size could wrap; with total 100, offset 90 and size 20, 20 exceeds 10.
  return offset <= total && size <= total - offset;
}

}  // namespace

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
