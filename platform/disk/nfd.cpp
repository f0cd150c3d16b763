// T98-Next .nfd, revisions 0 and 1: a header of sector IDs, then the sectors' data in ID order.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/disk/formats.h"

namespace disk::formats {

namespace {

constexpr size_t SIGNATURE_SIZE = 15;  // with its terminating zero
const char SIGNATURE_R0[SIGNATURE_SIZE] = "T98FDDIMAGE.R0";
const char SIGNATURE_R1[SIGNATURE_SIZE] = "T98FDDIMAGE.R1";
constexpr size_t HEADER_SIZE_AT = 0x110, PROTECT_AT = 0x114, BODY_AT = 0x120;
constexpr size_t ID_SIZE = 16;
constexpr size_t C_AT = 0, H_AT = 1, R_AT = 2, N_AT = 3, DDAM_AT = 5, STATUS_AT = 6, RETRY_AT = 10;
constexpr unsigned R0_TRACKS = 163, R0_SLOTS = 26;
constexpr unsigned R1_TRACKS = 164;
constexpr size_t TRACK_HEADER = 16;
constexpr unsigned MAX_N = 7;
constexpr uint8_t UNUSED = 0xFF;

const char* const CUT_SHORT = "an .nfd image cut short";
const char* const DAMAGED = "an .nfd image whose header is damaged";

// An R0 slot with a C, H or R of 0xFF holds nothing; R1 lists only the IDs a track holds.
bool unused(bool r0, const uint8_t* id) {
  return r0 && (id[C_AT] == UNUSED || id[H_AT] == UNUSED || id[R_AT] == UNUSED);
}

// Every track's IDs, kept from the header, and where its sectors' data begins: a sector's data
// follows that of every sector before it, so all of them are read (and checked) at the open.
struct NfdTracks : TrackMap {
  struct Track {
    bool extra = false;  // its IDs are in `extra_`, not in `header_`
    size_t ids = 0;      // where its first ID is there
    unsigned slots = 0;
    uint64_t data = 0;
  };
  explicit NfdTracks(bool r0) : r0_(r0) {}
  const uint8_t* ids(const Track& t) const {
    return (t.extra ? extra_.data() : header_.get()) + t.ids;
  }

  bool r0_;
  // The header from BODY_AT, as far as a header of 255 sectors a track would fill; an R1 track
  // whose IDs lie past that has them in `extra_`.
  std::unique_ptr<uint8_t[]> header_;
  size_t header_size_ = 0;
  uint32_t data_start_ = 0;              // the header's size, where the first sector's data begins
  bool whole_ = true;                    // every track's IDs are in `header_`, none read past it
  mutable std::vector<SectorId> found_;  // a track's sectors, kept for the next to use
  std::vector<uint8_t> extra_;
  std::vector<Track> tracks_;
  unsigned sectors_ = 0, sector_size_ = 0;  // a track's, once the first track has told

  // The sector IDs of a track, with where the data of each is. Every N was checked at the open.
  void sectors(unsigned track, std::vector<SectorId>* out) const {
    out->clear();
    if (track >= tracks_.size()) return;
    const Track& t = tracks_[track];
    uint64_t data = t.data;
    const uint8_t* first = ids(t);
    out->reserve(t.slots);
    for (unsigned i = 0; i < t.slots; ++i) {
      const uint8_t* id = first + i * ID_SIZE;
      if (unused(r0_, id)) continue;
      unsigned size = 128u << id[N_AT];
      bool readable = id[DDAM_AT] == 0 && id[STATUS_AT] == 0;
      out->push_back(SectorId{id[R_AT], size, static_cast<int64_t>(data), readable});
      data += size;
    }
  }
  Fault locate(ImageFile&, unsigned track, int64_t* offsets) const override {
    sectors(track, &found_);
    place_by_id(found_, sectors_, sector_size_, offsets);
    return {};
  }
};

// Adds the data of a track's IDs to `total`, and notes an R1 retry copy; false when an N is
// none a sector can have. Every ID of a header not met before comes here: kept in registers.
template <bool R0>
bool sizes(const uint8_t* ids, unsigned slots, uint64_t* total, bool* retries) {
  uint64_t sum = 0;
  bool sound = true, retry = false;
  for (unsigned i = 0; i < slots; ++i) {
    const uint8_t* id = ids + i * ID_SIZE;
    if (unused(R0, id)) continue;
    if (!R0) retry = retry || id[RETRY_AT] != 0;
    if (id[N_AT] > MAX_N)
      sound = false;
    else
      sum += 128u << id[N_AT];
  }
  *total += sum;
  *retries = *retries || retry;
  return sound;
}

// R0: 163 tracks of 26 ID slots each.
Fault read_r0(uint32_t header_size, NfdTracks* map) {
  size_t slots = map->header_size_ / ID_SIZE;
  uint64_t data = header_size;
  bool retries = false;
  map->tracks_.reserve(R0_TRACKS);
  for (size_t first = 0; first < slots; first += R0_SLOTS) {
    unsigned count = static_cast<unsigned>(std::min<size_t>(R0_SLOTS, slots - first));
    map->tracks_.push_back({false, first * ID_SIZE, count, data});
    if (!sizes<true>(&map->header_[first * ID_SIZE], count, &data, &retries))
      return Fault::refused(DAMAGED);
  }
  return {};
}

// R1: a table of track offsets; at each, a track header (the sector and diagnostic counts) and
// the track's sector IDs. Readers disagree on where retry copies and diagnostic data go, so an
// image that has any is refused rather than read in a way its writer may not have meant. The
// header is read at once: its tracks would otherwise take two small reads each.
Fault read_r1(ImageFile& file, uint32_t header_size, NfdTracks* map) {
  constexpr size_t TABLE = R1_TRACKS * 4;
  const uint8_t* table = map->header_.get();
  uint64_t data = header_size;
  map->tracks_.resize(R1_TRACKS);
  for (unsigned t = 0; t < R1_TRACKS; ++t) {
    uint32_t at = le32(table + 4 * t);
    if (at == 0) continue;
    if (at < BODY_AT + TABLE || uint64_t{at} + TRACK_HEADER > header_size)
      return Fault::refused(DAMAGED);
    uint8_t head[TRACK_HEADER];
    NfdTracks::Track& track = map->tracks_[t];
    if (at + TRACK_HEADER <= BODY_AT + map->header_size_) {
      std::memcpy(head, &map->header_[at - BODY_AT], TRACK_HEADER);
    } else {
      map->whole_ = false;
      if (Fault f = file.read(at, head, TRACK_HEADER)) return f;
    }
    unsigned count = le16(head), diagnostics = le16(head + 2);
    uint64_t ids_end = uint64_t{at} + TRACK_HEADER + uint64_t{count} * ID_SIZE;
    if (ids_end > header_size) return Fault::refused(DAMAGED);
    if (ids_end <= BODY_AT + map->header_size_) {
      track.ids = at + TRACK_HEADER - BODY_AT;
    } else if (count > 0) {
      track.extra = true;
      map->whole_ = false;
      track.ids = map->extra_.size();
      map->extra_.resize(track.ids + count * ID_SIZE);
      if (Fault f = file.read(at + TRACK_HEADER, &map->extra_[track.ids], count * ID_SIZE))
        return f;
    }
    track.slots = count;
    track.data = data;
    bool retries = false;
    bool sound = sizes<false>(map->ids(track), count, &data, &retries);
    if (retries || diagnostics != 0)
      return Fault::refused(
          "an .nfd R1 image with retry or diagnostic data, read differently "
          "by different programs");
    if (!sound) return Fault::refused(DAMAGED);
  }
  return {};
}

}  // namespace

std::optional<Fault> nfd(ImageFile& file, const Head& head, Found* found) {
  if (head.size < BODY_AT) return std::nullopt;
  const uint8_t* header = head.bytes;
  bool r0 = std::memcmp(header, SIGNATURE_R0, SIGNATURE_SIZE) == 0;
  bool r1 = std::memcmp(header, SIGNATURE_R1, SIGNATURE_SIZE) == 0;
  if (!r0 && !r1) return std::nullopt;
  uint32_t header_size = le32(header + HEADER_SIZE_AT);
  if (header_size > file.size()) return Fault::refused(CUT_SHORT);
  if (header_size < BODY_AT) return Fault::refused(DAMAGED);
  if (r1 && BODY_AT + R1_TRACKS * 4 > header_size) return Fault::refused(DAMAGED);
  constexpr size_t R1_MOST = BODY_AT + R1_TRACKS * (4 + TRACK_HEADER + 255 * ID_SIZE);
  size_t body =
      r0 ? std::min<size_t>(R0_TRACKS * R0_SLOTS, (header_size - BODY_AT) / ID_SIZE) * ID_SIZE
         : std::min<size_t>(header_size, R1_MOST) - BODY_AT;
  // Drive B opens the same image several times a session: a header as the last one found
  // sound, in a file of the same size, has the same tracks. The header is read into the same
  // buffer each time, and kept only when it is new.
  static Found known_image;
  static uint64_t last_file_size = 0;
  static ReadBuffer buffer;
  uint8_t* scratch = buffer.room(body);
  // What the head holds of it already is not read again.
  size_t held = std::min(body, head.size - BODY_AT);
  std::memcpy(scratch, head.bytes + BODY_AT, held);
  if (Fault f = file.read(BODY_AT + held, scratch + held, body - held)) return f;
  if (known_image.tracks && last_file_size == file.size()) {
    auto& known = static_cast<const NfdTracks&>(*known_image.tracks);
    if (known.r0_ == r0 && known.header_size_ == body && known.data_start_ == header_size &&
        std::memcmp(known.header_.get(), scratch, body) == 0) {
      *found = known_image;
      found->layout.write_protected = header[PROTECT_AT] != 0;
      return Fault{};
    }
  }
  auto map = std::make_shared<NfdTracks>(r0);
  map->header_size_ = body;
  map->header_.reset(new uint8_t[body]);
  std::memcpy(map->header_.get(), scratch, body);
  map->data_start_ = header_size;
  if (Fault f = r0 ? read_r0(header_size, map.get()) : read_r1(file, header_size, map.get()))
    return f;
  // The first and the last track that hold sectors, and where the last one's data ends.
  std::vector<SectorId> first, last;
  unsigned first_track = 0, last_track = static_cast<unsigned>(map->tracks_.size());
  for (; first_track < map->tracks_.size(); ++first_track) {
    map->sectors(first_track, &first);
    if (!first.empty()) break;
  }
  if (first.empty()) return Fault::refused("an .nfd image with no sectors");
  while (--last_track > first_track) {
    map->sectors(last_track, &last);
    if (!last.empty()) break;
  }
  const SectorId& end = last.empty() ? first.back() : last.back();
  if (static_cast<uint64_t>(end.offset) + end.size > file.size()) return Fault::refused(CUT_SHORT);
  Layout& layout = found->layout;
  layout.format = r0 ? ".nfd R0" : ".nfd R1";
  layout.write_protected = header[PROTECT_AT] != 0;
  geometry_by_id(first, last_track, &layout);
  map->sectors_ = layout.geometry.sectors;
  map->sector_size_ = layout.sector_size;
  if (map->whole_) {
    known_image.layout = layout;
    known_image.tracks = map;
    last_file_size = file.size();
  }
  found->tracks = std::move(map);
  return Fault{};
}

}  // namespace disk::formats
