// Images that hold the sectors one after the other: raw dumps, and Anex86 .fdi behind a header.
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

constexpr size_t FDI_WORDS = 8;

void contiguous(Layout* layout, const char* format, uint64_t start, unsigned sector_size,
                Geometry geometry) {
  layout->format = format;
  layout->sector_size = sector_size;
  layout->geometry = geometry;
  uint64_t count = uint64_t{geometry.cylinders} * geometry.heads * geometry.sectors;
  for (uint64_t i = 0; i < count; ++i)
    layout->offsets.push_back(static_cast<int64_t>(start + i * sector_size));
}

}  // namespace

std::optional<Fault> raw(ImageFile& file, Layout* layout) {
  for (const RawSize& r : RAW_SIZES) {
    if (file.size() != r.bytes) continue;
    contiguous(layout, "raw", 0, r.sector_size, r.geometry);
    return Fault{};
  }
  return std::nullopt;
}

// Eight little-endian words: 0, the media type (only a hint), the header size, the data size,
// the sector size, sectors a track, surfaces, cylinders.
std::optional<Fault> fdi(ImageFile& file, Layout* layout) {
  uint8_t header[FDI_WORDS * 4];
  if (file.size() < sizeof header) return std::nullopt;
  if (Fault f = file.read(0, header, sizeof header)) return f;
  uint32_t w[FDI_WORDS];
  for (size_t i = 0; i < FDI_WORDS; ++i) w[i] = le32(header + 4 * i);
  uint32_t header_size = w[2], sector_size = w[4], sectors = w[5], surfaces = w[6],
           cylinders = w[7];
  bool power_of_two =
      sector_size >= 128 && sector_size <= 16384 && (sector_size & (sector_size - 1)) == 0;
  if (header_size < sizeof header || !power_of_two || sectors == 0 || sectors > 255 ||
      surfaces != 2 || cylinders == 0 || cylinders > 127)
    return std::nullopt;
  uint64_t expected =
      uint64_t{header_size} + uint64_t{sector_size} * sectors * surfaces * cylinders;
  // The leading zero word is no condition for taking one, but makes a short file a cut .fdi.
  if (expected > file.size() && w[0] == 0) return Fault::refused("an .fdi image cut short");
  if (expected != file.size()) return std::nullopt;
  contiguous(layout, ".fdi", header_size, sector_size, Geometry{cylinders, surfaces, sectors});
  return Fault{};
}

}  // namespace disk::formats
