// Raw dumps: the sectors one after the other, told apart by the file's size alone.
#include <array>

#include "platform/disk/formats.h"

namespace disk::formats {

namespace {

struct RawSize {
  uint64_t bytes;
  Geometry geometry;
  unsigned sector_size;
};

constexpr std::array<RawSize, 5> RAW_SIZES = {{
    {1261568, {77, 2, 8}, 1024},  // 2HD, as PC-98 DOS formats it
    {1228800, {80, 2, 15}, 512},  // 2HC
    {1474560, {80, 2, 18}, 512},  // 1.44 MB
    {737280, {80, 2, 9}, 512},    // 720 KB
    {655360, {80, 2, 8}, 512},    // 2DD, 640 KB
}};

}  // namespace

std::optional<Fault> raw(ImageFile& file, const Head&, Found* found) {
  for (const RawSize& r : RAW_SIZES) {
    if (file.size() != r.bytes) continue;
    contiguous(found, "raw", 0, r.sector_size, r.geometry);
    return Fault{};
  }
  return std::nullopt;
}

}  // namespace disk::formats
