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
  std::vector<std::vector<const SectorId*>> tracks(last + 1);
  for (const SectorId& s : sectors) tracks[s.track].push_back(&s);
  const std::vector<const SectorId*>& first =
      *std::find_if(tracks.begin(), tracks.end(), [](const auto& t) { return !t.empty(); });
  auto one = std::find_if(first.begin(), first.end(), [](const SectorId* s) { return s->r == 1; });
  layout.sector_size = (one != first.end() ? *one : first.front())->size;
  layout.geometry = Geometry{last / 2 + 1, 2, static_cast<unsigned>(first.size())};
  const Geometry& g = layout.geometry;
  for (unsigned track = 0; track < g.cylinders * g.heads; ++track) {
    for (unsigned r = 1; r <= g.sectors; ++r) {
      // By R, never by place: a track may hold its sectors in any order. Two of the same R
      // leave it unclear which one DOS would read, so neither is used.
      const SectorId* match = nullptr;
      int count = 0;
      if (track <= last)
        for (const SectorId* s : tracks[track])
          if (s->r == r) ++count, match = s;
      bool usable = count == 1 && match->readable && match->size == layout.sector_size;
      layout.offsets.push_back(usable ? match->offset : Layout::MISSING);
    }
  }
  return layout;
}

}  // namespace formats

}  // namespace disk
