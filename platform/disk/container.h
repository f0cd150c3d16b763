// The disk inside an image file: which bytes of the file hold each logical sector, and whether
// the disk may be written. Knows sectors and offsets only; nothing of FAT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk/fault.h"
#include "platform/disk/image.h"

namespace disk {

struct Geometry {
  unsigned cylinders = 0;
  unsigned heads = 0;
  unsigned sectors = 0;  // a track's
};

// What an image's header and size say about the disk it holds.
struct Layout {
  static constexpr int64_t MISSING = -1;
  std::string format;  // "raw", ".fdi", ".d88", ".nfd R0", ".nfd R1"
  unsigned sector_size = 0;
  Geometry geometry;
  bool write_protected = false;  // the image's own flag
  // Where each logical sector's bytes begin in the file, in the order DOS numbers them
  // (cylinder, then head, then sector); MISSING where the image holds none that can be read.
  std::vector<int64_t> offsets;
};

// Recognises the image by its contents and size, never by its name. A file that is none of the
// known kinds, or one that is cut short or damaged, is the fault `refused`, saying why.
Fault read_layout(ImageFile& file, Layout* layout);

class Container {
 public:
  Container(ImageFile& file, Layout layout) : file_(file), layout_(std::move(layout)) {}
  const Layout& layout() const { return layout_; }
  unsigned sector_size() const { return layout_.sector_size; }
  uint32_t sector_count() const { return static_cast<uint32_t>(layout_.offsets.size()); }
  // The image's flag, or an image file that cannot be written.
  bool write_protected() const { return layout_.write_protected || !file_.writable(); }
  // The image has bytes for the sector, so that it can be read and written.
  bool holds(uint32_t sector) const {
    return sector < sector_count() && layout_.offsets[sector] != Layout::MISSING;
  }
  // One whole sector: sector_size() bytes.
  Fault read(uint32_t sector, void* buffer) const;
  Fault write(uint32_t sector, const void* data);
  Fault sync() { return file_.sync(); }

 private:
  ImageFile& file_;
  Layout layout_;
};

}  // namespace disk
