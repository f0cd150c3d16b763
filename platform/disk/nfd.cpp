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

// Appends one sector whose data lies at *data, and moves *data past it.
bool add_sector(const uint8_t* id, unsigned track, uint64_t* data, std::vector<SectorId>* out) {
  unsigned n = id[N_AT];
  if (n > MAX_N) return false;
  unsigned size = 128u << n;
  bool readable = id[DDAM_AT] == 0 && id[STATUS_AT] == 0;
  out->push_back(SectorId{track, id[R_AT], size, static_cast<int64_t>(*data), readable, size});
  *data += size;
  return true;
}

// R0: 163 tracks of 26 ID slots each, a C, H or R of 0xFF marking a slot that holds nothing.
Fault read_r0(ImageFile& file, uint32_t header_size, std::vector<SectorId>* sectors) {
  size_t slots = std::min<size_t>(R0_TRACKS * R0_SLOTS, (header_size - BODY_AT) / ID_SIZE);
  std::unique_ptr<uint8_t[]> ids(new uint8_t[slots * ID_SIZE]);  // no zeros: the read fills it
  if (Fault f = file.read(BODY_AT, ids.get(), slots * ID_SIZE)) return f;
  auto unused = [&](size_t s) {
    const uint8_t* id = &ids[s * ID_SIZE];
    return id[C_AT] == UNUSED || id[H_AT] == UNUSED || id[R_AT] == UNUSED;
  };
  size_t used = 0;
  for (size_t s = 0; s < slots; ++s) used += !unused(s);
  sectors->reserve(used);
  uint64_t data = header_size;
  for (size_t s = 0; s < slots; ++s) {
    const uint8_t* id = &ids[s * ID_SIZE];
    if (unused(s)) continue;
    if (!add_sector(id, static_cast<unsigned>(s / R0_SLOTS), &data, sectors))
      return Fault::refused(DAMAGED);
  }
  return {};
}

// An R1 header, read at once: its tracks would otherwise take two small reads each. Past what
// a header of 255 sectors a track would fill, it is read from the file as asked.
class R1Header {
 public:
  R1Header(ImageFile& file, uint32_t header_size) : file_(file), header_size_(header_size) {}
  Fault read(uint64_t at, void* into, size_t size) {
    if (size == 0) return {};  // a track of no sectors: `into` may be null
    if (!bytes_) {
      size_t most = BODY_AT + R1_TRACKS * (4 + TRACK_HEADER + 255 * ID_SIZE);
      size_ = std::min<size_t>(header_size_, most) - BODY_AT;
      bytes_.reset(new uint8_t[size_]);  // no zeros: the read fills it
      if (Fault f = file_.read(BODY_AT, bytes_.get(), size_)) {
        bytes_.reset();
        return f;
      }
    }
    if (at < BODY_AT || at + size > BODY_AT + size_) return file_.read(at, into, size);
    std::memcpy(into, bytes_.get() + (at - BODY_AT), size);
    return {};
  }

 private:
  ImageFile& file_;
  uint32_t header_size_;
  std::unique_ptr<uint8_t[]> bytes_;  // from BODY_AT
  size_t size_ = 0;
};

// R1: a table of track offsets; at each, a track header (the sector and diagnostic counts) and
// the track's sector IDs. Readers disagree on where retry copies and diagnostic data go, so an
// image that has any is refused rather than read in a way its writer may not have meant.
Fault read_r1(ImageFile& image, uint32_t header_size, std::vector<SectorId>* sectors) {
  uint8_t table[R1_TRACKS * 4];
  if (BODY_AT + sizeof table > header_size) return Fault::refused(DAMAGED);
  R1Header file(image, header_size);
  if (Fault f = file.read(BODY_AT, table, sizeof table)) return f;
  uint64_t data = header_size;
  for (unsigned t = 0; t < R1_TRACKS; ++t) {
    uint32_t at = le32(table + 4 * t);
    if (at == 0) continue;
    uint8_t head[TRACK_HEADER];
    if (at < BODY_AT + sizeof table || uint64_t{at} + TRACK_HEADER > header_size)
      return Fault::refused(DAMAGED);
    if (Fault f = file.read(at, head, sizeof head)) return f;
    unsigned count = le16(head), diagnostics = le16(head + 2);
    if (uint64_t{at} + TRACK_HEADER + uint64_t{count} * ID_SIZE > header_size)
      return Fault::refused(DAMAGED);
    std::vector<uint8_t> ids(count * ID_SIZE);
    if (Fault f = file.read(at + TRACK_HEADER, ids.data(), ids.size())) return f;
    bool retries = false;
    for (unsigned i = 0; i < count; ++i) retries = retries || ids[i * ID_SIZE + RETRY_AT] != 0;
    if (retries || diagnostics != 0)
      return Fault::refused(
          "an .nfd R1 image with retry or diagnostic data, read differently "
          "by different programs");
    // The tracks of a disk hold as many sectors as its first: room for them all at once.
    if (sectors->empty()) sectors->reserve(size_t{count} * R1_TRACKS);
    for (unsigned i = 0; i < count; ++i)
      if (!add_sector(&ids[i * ID_SIZE], t, &data, sectors)) return Fault::refused(DAMAGED);
  }
  return {};
}

}  // namespace

std::optional<Fault> nfd(ImageFile& file, Layout* layout) {
  uint8_t header[BODY_AT];
  if (file.size() < sizeof header) return std::nullopt;
  if (Fault f = file.read(0, header, sizeof header)) return f;
  bool r0 = std::memcmp(header, SIGNATURE_R0, SIGNATURE_SIZE) == 0;
  bool r1 = std::memcmp(header, SIGNATURE_R1, SIGNATURE_SIZE) == 0;
  if (!r0 && !r1) return std::nullopt;
  uint32_t header_size = le32(header + HEADER_SIZE_AT);
  if (header_size > file.size()) return Fault::refused(CUT_SHORT);
  if (header_size < BODY_AT) return Fault::refused(DAMAGED);
  std::vector<SectorId> sectors;
  if (Fault f = r0 ? read_r0(file, header_size, &sectors) : read_r1(file, header_size, &sectors))
    return f;
  if (!sectors.empty() &&
      static_cast<uint64_t>(sectors.back().offset) + sectors.back().size > file.size())
    return Fault::refused(CUT_SHORT);
  *layout = layout_by_id(r0 ? ".nfd R0" : ".nfd R1", sectors, header[PROTECT_AT] != 0);
  if (layout->sector_size == 0) return Fault::refused("an .nfd image with no sectors");
  return Fault{};
}

}  // namespace disk::formats
