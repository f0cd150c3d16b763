#include "platform/disk/container.h"

#include <algorithm>

#include "platform/disk/formats.h"

namespace disk {

Fault read_layout(ImageFile& file, Layout* layout) {
  // The kinds with a signature or a header first; a raw image is known by its size alone.
  for (auto probe : {formats::nfd, formats::d88, formats::fdi, formats::raw}) {
    *layout = Layout{};
    if (std::optional<Fault> found = probe(file, layout)) return *found;
  }
  *layout = Layout{};
  return Fault::refused(
      "not a floppy image: neither .d88, .nfd nor .fdi, and not the size of a raw one");
}

Fault Container::read(uint32_t sector, void* buffer) const {
  if (!holds(sector)) return Fault::of(Fault::Kind::missing_sector);
  return file_.read(static_cast<uint64_t>(layout_.offsets[sector]), buffer, sector_size());
}

Fault Container::write(uint32_t sector, const void* data) {
  if (write_protected()) return Fault::of(Fault::Kind::write_protect);
  if (!holds(sector)) return Fault::of(Fault::Kind::missing_sector);
  return file_.write(static_cast<uint64_t>(layout_.offsets[sector]), data, sector_size());
}

namespace formats {

Layout layout_by_id(const char* format, const std::vector<SectorId>& sectors, bool protect) {
  Layout layout;
  layout.format = format;
  layout.write_protected = protect;
  if (sectors.empty()) return layout;
  unsigned last = 0;
  for (const SectorId& s : sectors) last = std::max(last, s.track);
  // The sectors by track, in the order the image gives them: track t's are
  // by_track[begin[t]] to by_track[begin[t + 1]] (one array, not a vector for each track).
  std::vector<size_t> begin(last + 2, 0);
  for (const SectorId& s : sectors) ++begin[s.track + 1];
  for (unsigned t = 0; t <= last; ++t) begin[t + 1] += begin[t];
  std::vector<const SectorId*> by_track(sectors.size());
  std::vector<size_t> next(begin.begin(), begin.end() - 1);
  for (const SectorId& s : sectors) by_track[next[s.track]++] = &s;
  unsigned first = 0;
  while (begin[first + 1] == begin[first]) ++first;
  auto first_begin = by_track.begin() + static_cast<ptrdiff_t>(begin[first]);
  auto first_end = by_track.begin() + static_cast<ptrdiff_t>(begin[first + 1]);
  auto one = std::find_if(first_begin, first_end, [](const SectorId* s) { return s->r == 1; });
  layout.sector_size = (one != first_end ? *one : *first_begin)->size;
  layout.geometry = Geometry{last / 2 + 1, 2, static_cast<unsigned>(first_end - first_begin)};
  const Geometry& g = layout.geometry;
  layout.offsets.reserve(size_t{g.cylinders} * g.heads * g.sectors);
  // By R, never by place: a track may hold its sectors in any order. Two of the same R leave
  // it unclear which one DOS would read, so neither is used.
  // The sectors of each R on the present track: how many (as of the track `on` names), the last.
  std::vector<unsigned> count(g.sectors + 1), on(g.sectors + 1, ~0u);
  std::vector<const SectorId*> match(g.sectors + 1);
  for (unsigned track = 0; track < g.cylinders * g.heads; ++track) {
    if (track <= last)
      for (size_t i = begin[track]; i < begin[track + 1]; ++i) {
        unsigned r = by_track[i]->r;
        if (r < 1 || r > g.sectors) continue;
        count[r] = on[r] == track ? count[r] + 1 : 1;
        on[r] = track;
        match[r] = by_track[i];
      }
    for (unsigned r = 1; r <= g.sectors; ++r) {
      bool usable = on[r] == track && count[r] == 1 && match[r]->readable &&
                    match[r]->size == layout.sector_size;
      layout.offsets.push_back(usable ? match[r]->offset : Layout::MISSING);
    }
  }
  return layout;
}

}  // namespace formats

}  // namespace disk
