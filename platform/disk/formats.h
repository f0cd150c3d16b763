// The image kinds that drive B reads, each recognised on its own. Used by container.cpp only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/disk/container.h"

namespace disk::formats {

// Each returns nothing when the file is not of its kind; otherwise no fault and the layout, or
// the fault that refuses an image of its kind (cut short, damaged, or not readable safely).
std::optional<Fault> nfd(ImageFile& file, Layout* layout);
std::optional<Fault> d88(ImageFile& file, Layout* layout);
std::optional<Fault> fdi(ImageFile& file, Layout* layout);
std::optional<Fault> raw(ImageFile& file, Layout* layout);

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One sector as a track-by-track image records it.
struct SectorId {
  unsigned track;  // cylinder x 2 + head
  unsigned r;
  unsigned size;  // its data's length
  int64_t offset;
  bool readable;    // no error status and no deleted-data mark
  unsigned stored;  // the bytes the image holds for it
};

// The layout of an image that stores sectors by track: the geometry is that of its first track,
// and each logical sector is the one sector of its track with its R and the disk's sector size.
Layout layout_by_id(const char* format, const std::vector<SectorId>& sectors, bool protect);

}  // namespace disk::formats
