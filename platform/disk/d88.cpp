// D88 (.d88, .d98, .88d): a header with a table of track offsets, then each track's sectors,
// each a 16-byte ID header and its data, in whatever order the track was read.
#include <algorithm>
#include <array>
#include <memory>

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

// The tracks of one disk: each runs from its offset to where the next one begins, or the disk
// ends, so that no two share a byte unless the table gives both the same offset.
class D88Tracks : public TrackMap {
 public:
  struct Span {
    uint64_t at = 0, end = 0;  // none for a track the image does not hold
  };
  explicit D88Tracks(std::vector<Span> spans) : spans_(std::move(spans)) {}
  void set_geometry(const Layout& layout) {
    sectors_ = layout.geometry.sectors;
    sector_size_ = layout.sector_size;
  }

  // The track's sectors as the image records them, in its order: one read for the track, whose
  // sectors are read next, or (`headers_only`) one for each sector's ID header, for a track
  // that only tells the geometry.
  Fault sectors(ImageFile& file, unsigned track, std::vector<SectorId>* out,
                bool headers_only = false) const {
    out->clear();
    if (track >= spans_.size() || spans_[track].at == spans_[track].end) return {};
    const Span& span = spans_[track];
    size_t have = static_cast<size_t>(span.end - span.at);
    uint8_t* bytes = track_.room(headers_only ? SECTOR_HEADER : have);
    if (!headers_only) {
      if (Fault f = file.read(span.at, bytes, have)) return f;
    }
    unsigned count = 1;
    size_t pos = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (pos + SECTOR_HEADER > have) return Fault::refused(CUT_SHORT);
      if (headers_only) {
        if (Fault f = file.read(span.at + pos, bytes, SECTOR_HEADER)) return f;
      }
      const uint8_t* h = headers_only ? bytes : &bytes[pos];
      if (i == 0) {
        if ((count = sector_count(le16(h + COUNT_AT))) == 0) return {};
        out->reserve(count);
      }
      size_t length = le16(h + LENGTH_AT);
      if (pos + SECTOR_HEADER + length > have) return Fault::refused(CUT_SHORT);
      unsigned n = h[N_AT];
      unsigned size = n <= MAX_N ? 128u << n : 0;
      bool readable = h[DELETED_AT] == 0 && h[STATUS_AT] == 0 && length == size;
      out->push_back(
          SectorId{h[R_AT], size, static_cast<int64_t>(span.at + pos + SECTOR_HEADER), readable});
      pos += SECTOR_HEADER + length;
    }
    return {};
  }
  Fault locate(ImageFile& file, unsigned track, int64_t* offsets) const override {
    for (const auto& [t, ids] : kept_)
      if (t == track) {
        place_by_id(ids, sectors_, sector_size_, offsets);
        return {};
      }
    if (Fault f = sectors(file, track, &found_)) return f;
    place_by_id(found_, sectors_, sector_size_, offsets);
    return {};
  }
  // A track the open has read already, for the container to take without reading it again.
  void keep(unsigned track, std::vector<SectorId> ids) {
    kept_.emplace_back(track, std::move(ids));
  }

 private:
  std::vector<Span> spans_;
  std::vector<std::pair<unsigned, std::vector<SectorId>>> kept_;
  // A track's bytes and sectors as last read, kept for the next track to read into: an open
  // for a whole layout reads every track.
  mutable ReadBuffer track_;
  mutable std::vector<SectorId> found_;
  unsigned sectors_ = 0, sector_size_ = 0;  // a track's, once the first track has told
};

}  // namespace

// Only the first disk of a file that holds several is read: the one the header describes. Its
// geometry comes from the first and the last track that hold sectors; the tracks between are
// read when their sectors are wanted.
std::optional<Fault> d88(ImageFile& file, const Head& head, Found* found) {
  if (head.size < TRACKS_AT + 4) return std::nullopt;
  uint8_t header[HEADER_SIZE] = {};
  size_t have = std::min(head.size, HEADER_SIZE);
  std::copy(head.bytes, head.bytes + have, header);
  uint8_t media = header[MEDIA_AT];
  if (std::find(MEDIA_TYPES.begin(), MEDIA_TYPES.end(), media) == MEDIA_TYPES.end())
    return std::nullopt;
  uint64_t disk_size = le32(header + DISK_SIZE_AT);
  size_t tracks = table_length(header, have);
  size_t table_end = TRACKS_AT + 4 * tracks;
  if (tracks == 0 || disk_size < table_end) return std::nullopt;
  if (disk_size > file.size()) return Fault::refused(CUT_SHORT);
  // Where each track begins, and the disk ends: a track runs to the next of them.
  std::vector<uint64_t> starts;
  starts.reserve(tracks + 1);
  for (unsigned t = 0; t < tracks; ++t)
    if (uint32_t at = le32(header + TRACKS_AT + 4 * t); at != 0) starts.push_back(at);
  starts.push_back(disk_size);
  std::sort(starts.begin(), starts.end());
  std::vector<D88Tracks::Span> spans(tracks);
  // Tracks mostly come in the table in the order of their offsets: the next start is looked for
  // from where the last track's was found, and searched for only when it is not there.
  auto next = starts.begin();
  for (unsigned t = 0; t < tracks; ++t) {
    uint32_t at = le32(header + TRACKS_AT + 4 * t);
    if (at == 0) continue;
    // A track the image does not hold; some writers point those at the end of the disk.
    if (at == disk_size) continue;
    if (at < table_end || at >= disk_size) return Fault::refused(DAMAGED);
    bool follows = next != starts.end() && *next > at && (next == starts.begin() || next[-1] <= at);
    if (!follows) next = std::upper_bound(starts.begin(), starts.end(), uint64_t{at});
    spans[t] = {at, *next};
    ++next;
  }
  // Tracks that share bytes would let a write to one sector change another; tracks at
  // different offsets never do. The tracks the image holds begin before the disk's end.
  auto held_end = std::lower_bound(starts.begin(), starts.end(), disk_size);
  auto map = std::make_shared<D88Tracks>(std::move(spans));
  std::vector<SectorId> sectors;
  for (auto same = std::adjacent_find(starts.begin(), held_end); same != held_end;
       same = std::adjacent_find(same + 1, held_end)) {
    unsigned t = 0;
    while (le32(header + TRACKS_AT + 4 * t) != *same) ++t;
    if (Fault f = map->sectors(file, t, &sectors)) return f;
    if (!sectors.empty()) return Fault::refused(DAMAGED);
  }
  // The first and the last track that hold sectors; every track on the way is checked.
  unsigned first = 0, last = static_cast<unsigned>(tracks);
  for (; first < tracks; ++first) {
    if (Fault f = map->sectors(file, first, &sectors)) return f;
    if (!sectors.empty()) break;
  }
  if (first == tracks) return Fault::refused("a .d88 image with no usable sectors");
  std::vector<SectorId> last_sectors;
  while (--last > first) {
    if (Fault f = map->sectors(file, last, &last_sectors, true)) return f;
    if (!last_sectors.empty()) break;
  }
  Layout& layout = found->layout;
  layout.format = ".d88";
  layout.write_protected = header[PROTECT_AT] != 0;
  geometry_by_id(sectors, last, &layout);
  if (layout.sector_size == 0) return Fault::refused("a .d88 image with no usable sectors");
  map->set_geometry(layout);
  if (last != first) map->keep(last, std::move(last_sectors));
  map->keep(first, std::move(sectors));
  found->tracks = std::move(map);
  return Fault{};
}

}  // namespace disk::formats
