// D88 (.d88, .d98, .88d): a header with a table of track offsets, then each track's sectors,
// each a 16-byte ID header and its data, in whatever order the track was read.
#include <algorithm>
#include <array>

#include "platform/disk/formats.h"

namespace disk::formats {

namespace {

constexpr size_t HEADER_SIZE = 0x2B0;
constexpr size_t PROTECT_AT = 0x1A, MEDIA_AT = 0x1B, DISK_SIZE_AT = 0x1C, TRACKS_AT = 0x20;
constexpr size_t MAX_TRACKS = 164;
constexpr size_t SECTOR_HEADER = 16;
constexpr size_t R_AT = 2, N_AT = 3, COUNT_AT = 4, DELETED_AT = 7, STATUS_AT = 8, LENGTH_AT = 0x0E;
constexpr unsigned MAX_SECTORS = 255;
constexpr unsigned MAX_N = 7;
// 2D, 2DD, 2HD, and 1.44 MB.
constexpr std::array<uint8_t, 4> MEDIA_TYPES = {0x00, 0x10, 0x20, 0x21};

const char* const CUT_SHORT = "a .d88 image cut short";
const char* const DAMAGED = "a .d88 image whose track table is damaged";

// Some writers store the count big-endian; no track holds more than MAX_SECTORS.
unsigned sector_count(uint16_t stored) {
  if (stored <= MAX_SECTORS) return stored;
  uint16_t swapped = static_cast<uint16_t>(stored >> 8 | stored << 8);
  return swapped <= MAX_SECTORS ? swapped : 0;
}

// The tracks in the table: fewer than MAX_TRACKS when the first track starts inside it.
size_t table_length(const uint8_t* header, size_t have) {
  for (size_t i = 0; i < MAX_TRACKS && TRACKS_AT + 4 * i + 4 <= have; ++i) {
    uint32_t offset = le32(header + TRACKS_AT + 4 * i);
    if (offset == 0) continue;
    if (offset >= HEADER_SIZE) return MAX_TRACKS;
    return offset < TRACKS_AT + 4 ? 0 : (offset - TRACKS_AT) / 4;
  }
  return MAX_TRACKS;
}

// The sectors of the track whose bytes are `track_bytes`, found at `at` in the file, or the
// fault that refuses the image.
Fault read_track(const std::vector<uint8_t>& track_bytes, unsigned track, uint64_t at,
                 std::vector<SectorId>* sectors) {
  unsigned count = 1;
  size_t pos = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (pos + SECTOR_HEADER > track_bytes.size()) return Fault::refused(CUT_SHORT);
    const uint8_t* h = &track_bytes[pos];
    if (i == 0 && (count = sector_count(le16(h + COUNT_AT))) == 0) return {};
    size_t length = le16(h + LENGTH_AT);
    if (pos + SECTOR_HEADER + length > track_bytes.size()) return Fault::refused(CUT_SHORT);
    unsigned n = h[N_AT];
    unsigned size = n <= MAX_N ? 128u << n : 0;
    bool readable = h[DELETED_AT] == 0 && h[STATUS_AT] == 0 && length == size;
    sectors->push_back(SectorId{track, h[R_AT], size,
                                static_cast<int64_t>(at + pos + SECTOR_HEADER), readable,
                                static_cast<unsigned>(length)});
    pos += SECTOR_HEADER + length;
  }
  return {};
}

}  // namespace

// Only the first disk of a file that holds several is read: the one the header describes.
std::optional<Fault> d88(ImageFile& file, Layout* layout) {
  uint8_t header[HEADER_SIZE] = {};
  if (file.size() < TRACKS_AT + 4) return std::nullopt;
  size_t have = static_cast<size_t>(std::min<uint64_t>(file.size(), HEADER_SIZE));
  if (Fault f = file.read(0, header, have)) return f;
  uint8_t media = header[MEDIA_AT];
  if (std::find(MEDIA_TYPES.begin(), MEDIA_TYPES.end(), media) == MEDIA_TYPES.end())
    return std::nullopt;
  uint64_t disk_size = le32(header + DISK_SIZE_AT);
  size_t tracks = table_length(header, have);
  size_t table_end = TRACKS_AT + 4 * tracks;
  if (tracks == 0 || disk_size < table_end) return std::nullopt;
  if (disk_size > file.size()) return Fault::refused(CUT_SHORT);
  std::vector<uint64_t> starts = {disk_size};
  for (unsigned t = 0; t < tracks; ++t) starts.push_back(le32(header + TRACKS_AT + 4 * t));
  std::sort(starts.begin(), starts.end());
  std::vector<SectorId> sectors;
  std::vector<uint8_t> track_bytes;
  for (unsigned t = 0; t < tracks; ++t) {
    uint32_t at = le32(header + TRACKS_AT + 4 * t);
    // A track the image does not hold; some writers point those at the end of the disk.
    if (at == 0 || at == disk_size) continue;
    if (at < table_end || at >= disk_size) return Fault::refused(DAMAGED);
    // One read for the track: its bytes run to where the next one begins, or the disk ends.
    uint64_t end = *std::upper_bound(starts.begin(), starts.end(), uint64_t{at});
    track_bytes.resize(static_cast<size_t>(end - at));
    if (Fault f = file.read(at, track_bytes.data(), track_bytes.size())) return f;
    bool first = sectors.empty();
    if (Fault f = read_track(track_bytes, t, at, &sectors)) return f;
    // The tracks of a disk hold as many sectors as its first: room for them all at once.
    if (first) sectors.reserve(sectors.size() * tracks);
  }
  // Tracks that share bytes would let a write to one sector change another.
  std::vector<std::pair<int64_t, int64_t>> spans;
  spans.reserve(sectors.size());
  for (const SectorId& s : sectors)
    spans.emplace_back(s.offset - SECTOR_HEADER, s.offset + s.stored);
  if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return Fault::refused(DAMAGED);
  *layout = layout_by_id(".d88", sectors, header[PROTECT_AT] != 0);
  if (layout->sector_size == 0) return Fault::refused("a .d88 image with no usable sectors");
  return Fault{};
}

}  // namespace disk::formats
