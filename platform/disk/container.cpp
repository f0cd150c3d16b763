#include "platform/disk/container.h"

#include <algorithm>
#include <cstring>

#include "platform/disk/formats.h"

namespace disk {

namespace {

// The kinds with a signature or a header first; a raw image is known by its size alone.
Fault recognise(ImageFile& file, formats::Found* found) {
  uint8_t bytes[formats::Head::MOST];
  formats::Head head{bytes, static_cast<size_t>(std::min<uint64_t>(file.size(), sizeof bytes))};
  if (Fault f = file.read(0, bytes, head.size)) return f;
  for (auto probe : {formats::nfd, formats::d88, formats::fdi, formats::raw}) {
    *found = formats::Found{};
    if (std::optional<Fault> f = probe(file, head, found)) return *f;
  }
  *found = formats::Found{};
  return Fault::refused(NOT_A_FLOPPY_IMAGE);
}

}  // namespace

Fault read_layout(ImageFile& file, Layout* layout) {
  *layout = Layout{};
  formats::Found found;
  if (Fault f = recognise(file, &found)) return f;
  const Geometry& g = found.layout.geometry;
  found.layout.offsets.resize(g.total());
  for (unsigned t = 0; t < g.cylinders * g.heads; ++t)
    if (Fault f = found.tracks->locate(file, t, &found.layout.offsets[size_t{t} * g.sectors]))
      return f;
  *layout = std::move(found.layout);
  return {};
}

Container::Container(ImageFile& file, Layout layout) : file_(file), layout_(std::move(layout)) {}

Fault Container::open(ImageFile& file, std::optional<Container>* out) {
  out->reset();
  formats::Found found;
  if (Fault f = recognise(file, &found)) return f;
  found.layout.offsets.assign(found.layout.geometry.total(), UNREAD);
  out->emplace(Container(file, std::move(found.layout), std::move(found.tracks)));
  return {};
}

Fault Container::find(uint32_t sector, uint64_t* offset) const {
  if (sector >= sector_count()) return Fault::of(Fault::Kind::missing_sector);
  if (layout_.offsets[sector] == UNREAD) {
    unsigned per_track = layout_.geometry.sectors;
    unsigned track = sector / per_track;
    int64_t* offsets = &layout_.offsets[size_t{track} * per_track];
    if (Fault f = tracks_->locate(file_, track, offsets)) {
      std::fill(offsets, offsets + per_track, UNREAD);  // read again if asked again
      return f;
    }
  }
  if (layout_.offsets[sector] == Layout::MISSING) return Fault::of(Fault::Kind::missing_sector);
  *offset = static_cast<uint64_t>(layout_.offsets[sector]);
  return {};
}

// Sectors that lie near one another in the file, in any order, are read at once with what lies
// between them: a track's sectors, or a run of them one after the other.
Fault Container::read(uint32_t first, uint32_t count, void* buffer) const {
  constexpr uint64_t MOST_SPAN = 64 * 1024;
  uint8_t* into = static_cast<uint8_t*>(buffer);
  size_t size = sector_size();
  // Where each sector lies: on the stack for the few sectors of most reads.
  uint64_t few[16];
  std::vector<uint64_t> many(count > std::size(few) ? count : 0);
  uint64_t* at = count > std::size(few) ? many.data() : few;
  for (uint32_t i = 0; i < count;) {
    if (Fault f = find(first + i, &at[i])) return f;
    // The sectors from here whose bytes all lie within MOST_SPAN.
    uint64_t low = at[i], high = at[i] + size;
    bool in_order = true;
    uint32_t n = 1;
    for (; i + n < count; ++n) {
      // A sector that cannot be found ends the run: its fault comes once the run is read.
      uint64_t& next = at[i + n];
      if (find(first + i + n, &next)) break;
      uint64_t new_low = std::min(low, next), new_high = std::max(high, next + size);
      if (new_high - new_low > MOST_SPAN) break;
      in_order = in_order && next == at[i + n - 1] + size;
      low = new_low;
      high = new_high;
    }
    if (in_order) {
      if (Fault f = file_.read(low, into + i * size, n * size)) return f;
    } else {
      uint8_t* span = span_.room(high - low);
      if (Fault f = file_.read(low, span, high - low)) return f;
      for (uint32_t k = i; k < i + n; ++k) std::memcpy(into + k * size, span + (at[k] - low), size);
    }
    i += n;
  }
  return {};
}

Fault Container::write(uint32_t sector, const void* data) {
  if (write_protected()) return Fault::of(Fault::Kind::write_protect);
  uint64_t offset = 0;
  if (Fault f = find(sector, &offset)) return f;
  return file_.write(offset, data, sector_size());
}

namespace formats {

void geometry_by_id(const std::vector<SectorId>& first, unsigned last_track, Layout* layout) {
  auto one = std::find_if(first.begin(), first.end(), [](const SectorId& s) { return s.r == 1; });
  layout->sector_size = (one != first.end() ? *one : first.front()).size;
  layout->geometry = Geometry{last_track / 2 + 1, 2, static_cast<unsigned>(first.size())};
}

void place_by_id(const std::vector<SectorId>& track, unsigned sectors, unsigned sector_size,
                 int64_t* offsets) {
  // Each R's place holds, as the track is gone through: none seen yet, the one sector seen (its
  // offset, or that it cannot be used), or two seen. No offset in a file is negative.
  constexpr int64_t NONE = -2, UNUSABLE = -3, TWICE = -4;
  std::fill(offsets, offsets + sectors, NONE);
  for (const SectorId& s : track) {
    if (s.r < 1 || s.r > sectors) continue;
    int64_t& place = offsets[s.r - 1];
    bool usable = s.readable && s.size == sector_size;
    place = place == NONE ? (usable ? s.offset : UNUSABLE) : TWICE;
  }
  for (unsigned r = 0; r < sectors; ++r)
    if (offsets[r] < 0) offsets[r] = Layout::MISSING;
}

}  // namespace formats

}  // namespace disk
