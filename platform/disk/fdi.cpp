// Anex86 .fdi images: the sectors one after the other behind a header.
#include "platform/disk/formats.h"

namespace disk::formats {

namespace {

constexpr size_t FDI_WORDS = 8;

}  // namespace

// Eight little-endian words: 0, the media type (only a hint), the header size, the data size,
// the sector size, sectors a track, surfaces, cylinders.
std::optional<Fault> fdi(ImageFile& file, const Head& head, Found* found) {
  if (head.size < FDI_WORDS * 4) return std::nullopt;
  const uint8_t* header = head.bytes;
  uint32_t w[FDI_WORDS];
  for (size_t i = 0; i < FDI_WORDS; ++i) w[i] = le32(header + 4 * i);
  uint32_t header_size = w[2], sector_size = w[4], sectors = w[5], surfaces = w[6],
           cylinders = w[7];
  bool power_of_two =
      sector_size >= 128 && sector_size <= 16384 && (sector_size & (sector_size - 1)) == 0;
  if (header_size < FDI_WORDS * 4 || !power_of_two || sectors == 0 || sectors > 255 ||
      surfaces != 2 || cylinders == 0 || cylinders > 127)
    return std::nullopt;
  uint64_t expected =
      uint64_t{header_size} + uint64_t{sector_size} * sectors * surfaces * cylinders;
  // The leading zero word is no condition for taking one, but makes a short file a cut .fdi.
  if (expected > file.size() && w[0] == 0) return Fault::refused("an .fdi image cut short");
  if (expected != file.size()) return std::nullopt;
  contiguous(found, ".fdi", header_size, sector_size, Geometry{cylinders, surfaces, sectors});
  return Fault{};
}

}  // namespace disk::formats
