// The image kinds that drive B reads, each recognised on its own. Used by the container only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/disk/container.h"

namespace disk::formats {

// The file's first bytes, read once for every kind to look at.
struct Head {
  // A .d88 header, the longest of them, and a raw image's boot sector, so that the mount
  // finds that sector read already.
  static constexpr size_t MOST = 1024;
  const uint8_t* bytes;
  size_t size;  // MOST, or the whole file when it is shorter
};

// What a kind finds: the layout, its offsets left empty, and where its tracks' sectors are.
struct Found {
  Layout layout;
  std::shared_ptr<const TrackMap> tracks;
};

// Each returns nothing when the file is not of its kind; otherwise no fault and what it found,
// or the fault that refuses an image of its kind (cut short, damaged, or not readable safely).
std::optional<Fault> nfd(ImageFile& file, const Head& head, Found* found);
std::optional<Fault> d88(ImageFile& file, const Head& head, Found* found);
std::optional<Fault> fdi(ImageFile& file, const Head& head, Found* found);
std::optional<Fault> raw(ImageFile& file, const Head& head, Found* found);

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One sector as a track-by-track image records it.
struct SectorId {
  unsigned r;
  unsigned size;  // its data's length
  int64_t offset;
  bool readable;  // no error status and no deleted-data mark
};

// An image that stores sectors by track takes its geometry from its first track that holds
// any, and its cylinders from its last: the sector size is that of the first track's sector 1
// (or of its first sector), and a track holds as many sectors as the first.
void geometry_by_id(const std::vector<SectorId>& first, unsigned last_track, Layout* layout);
// A track's logical sector r is the one sector of the track with that R and the disk's sector
// size, in whatever place the track holds it. Two of the same R leave it unclear which one DOS
// would read, so neither is used.
void place_by_id(const std::vector<SectorId>& track, unsigned sectors, unsigned sector_size,
                 int64_t* offsets);

// The tracks of an image that holds its sectors one after the other from `start`.
class Contiguous : public TrackMap {
 public:
  Contiguous(uint64_t start, unsigned sector_size, unsigned sectors)
      : start_(start), sector_size_(sector_size), sectors_(sectors) {}
  Fault locate(ImageFile&, unsigned track, int64_t* offsets) const override {
    uint64_t at = start_ + uint64_t{track} * sectors_ * sector_size_;
    for (unsigned r = 0; r < sectors_; ++r)
      offsets[r] = static_cast<int64_t>(at + r * sector_size_);
    return {};
  }

 private:
  uint64_t start_;
  unsigned sector_size_, sectors_;
};

inline void contiguous(Found* found, const char* format, uint64_t start, unsigned sector_size,
                       Geometry geometry) {
  found->layout.format = format;
  found->layout.sector_size = sector_size;
  found->layout.geometry = geometry;
  found->tracks = std::make_shared<Contiguous>(start, sector_size, geometry.sectors);
}

}  // namespace disk::formats
