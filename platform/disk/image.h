// The image file as the disk layers see it: bytes at offsets, read and written whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/disk/fault.h"

namespace disk {

class ImageFile {
 public:
  virtual ~ImageFile() = default;
  virtual uint64_t size() const = 0;
  // False for an image file opened for reading only: every write is the fault Write protect.
  virtual bool writable() const = 0;
  // All `size` bytes or a fault; bytes past the end of the file are a missing sector.
  virtual Fault read(uint64_t offset, void* buffer, size_t size) = 0;
  virtual Fault write(uint64_t offset, const void* data, size_t size) = 0;
  virtual Fault sync() = 0;
  // An image file that keeps what it reads (drive B's) reads the file again from here on, as
  // an undo must: it restores only what still holds the store's bytes.
  virtual void forget_reads() {}
};

// Room for what a read fills whole, kept for the next: grown when too small, never zeroed. Room
// for nothing is still a place in memory, as the C library's calls want even for no bytes.
class ReadBuffer {
 public:
  uint8_t* room(size_t size) {
    if (size_ < size || !bytes_) {
      bytes_.reset(new uint8_t[std::max<size_t>(size, 1)]);
      size_ = std::max<size_t>(size, 1);
    }
    return bytes_.get();
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// An image held in memory, for tests and the fuzzer.
class MemoryImage : public ImageFile {
 public:
  explicit MemoryImage(std::string& bytes, bool writable = true)
      : bytes_(bytes), writable_(writable) {}
  uint64_t size() const override { return bytes_.size(); }
  bool writable() const override { return writable_; }
  Fault read(uint64_t offset, void* buffer, size_t size) override;
  Fault write(uint64_t offset, const void* data, size_t size) override;
  Fault sync() override { return {}; }

 private:
  std::string& bytes_;
  bool writable_;
};

}  // namespace disk
