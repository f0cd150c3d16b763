// The layout of an image that holds its sectors one after the other from `start`.
#pragma once

#include "platform/disk/container.h"

namespace disk::formats {

inline void contiguous(Layout* layout, const char* format, uint64_t start, unsigned sector_size,
                       Geometry geometry) {
  layout->format = format;
  layout->sector_size = sector_size;
  layout->geometry = geometry;
  uint64_t count = uint64_t{geometry.cylinders} * geometry.heads * geometry.sectors;
  for (uint64_t i = 0; i < count; ++i)
    layout->offsets.push_back(static_cast<int64_t>(start + i * sector_size));
}

}  // namespace disk::formats
