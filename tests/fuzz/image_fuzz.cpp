// Any damage to a floppy image, then a load and a store of cntl.sv on it, as drive B makes them:
// nothing crashes; an image that is refused is left as it was; a store changes no byte outside
// the file's sectors, the FAT and the root directory (only the file's sectors when the file
// neither is created nor grows), nothing at all when it fails, and reads back as a directory
// store of the same record would leave the file.
//
// Input: one byte choosing the base image (its format, its size, where cntl.sv stands), one
// byte of flags (bit 0: the image's write-protect flag, bit 1: a read-only image file), then
// patches, each: one byte for where it starts (0: the file's start, 1: the first logical
// sector), two bytes of offset from there, one byte of length, the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/container.h"
#include "platform/disk/fat12.h"

namespace {

constexpr size_t RECORD = 5699;

struct Geometry {
  unsigned cylinders, sectors, sector_size, per_cluster, root_entries, per_fat;
  uint8_t media;
  unsigned total() const { return cylinders * 2 * sectors; }
};
constexpr Geometry TWO_HD = {77, 8, 1024, 1, 192, 2, 0xFE};
constexpr Geometry TWO_DD = {80, 8, 512, 2, 112, 2, 0xFB};

void put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}

// A FAT12 volume made here, so that the target needs nothing from outside.
struct Volume {
  Geometry g;
  std::string raw;
  unsigned root_start() const { return 1 + 2 * g.per_fat; }
  unsigned data_start() const { return root_start() + g.root_entries * 32 / g.sector_size; }

  explicit Volume(const Geometry& geometry) : g(geometry), raw(g.total() * g.sector_size, '\0') {
    const char boot[] = "\xEB\x3C\x90MINUETA ";
    std::memcpy(raw.data(), boot, 11);
    put16(raw, 0x0B, g.sector_size);
    raw[0x0D] = static_cast<char>(g.per_cluster);
    put16(raw, 0x0E, 1);
    raw[0x10] = 2;
    put16(raw, 0x11, g.root_entries);
    put16(raw, 0x13, g.total());
    raw[0x15] = static_cast<char>(g.media);
    put16(raw, 0x16, g.per_fat);
    put16(raw, 0x18, g.sectors);
    put16(raw, 0x1A, 2);
    fat(0, 0xF00 | g.media);
    fat(1, 0xFFF);
  }
  void fat(unsigned cluster, unsigned value) {
    for (unsigned copy = 0; copy < 2; ++copy) {
      size_t at = (1 + copy * g.per_fat) * g.sector_size + cluster + cluster / 2;
      uint8_t* p = reinterpret_cast<uint8_t*>(&raw[at]);
      if (cluster % 2 == 0) {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8));
      } else {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | (value << 4));
        p[1] = static_cast<uint8_t>(value >> 4);
      }
    }
  }
  void entry(unsigned index, const char* name, uint8_t attributes, unsigned first, uint32_t size) {
    size_t at = root_start() * g.sector_size + index * 32;
    std::memcpy(&raw[at], name, 11);
    raw[at + 11] = static_cast<char>(attributes);
    put16(raw, at + 26, first);
    put32(raw, at + 28, size);
  }
  void file(unsigned index, const char* name, const std::vector<unsigned>& clusters, uint32_t size,
            unsigned salt) {
    entry(index, name, 0x20, clusters.empty() ? 0 : clusters[0], size);
    unsigned bytes = g.per_cluster * g.sector_size;
    for (size_t i = 0; i < clusters.size(); ++i) {
      fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFF);
      size_t at = (data_start() + (clusters[i] - 2) * g.per_cluster) * g.sector_size;
      for (unsigned b = 0; b < bytes; ++b)
        raw[at + b] = static_cast<char>(i * bytes + b < size ? (i * bytes + b) * 7 + salt : 0);
    }
  }
};

// Where cntl.sv stands: missing, short, fragmented behind another file, longer behind a label.
std::string make_volume(const Geometry& g, unsigned situation) {
  Volume v(g);
  unsigned per = g.per_cluster * g.sector_size;
  unsigned need = (RECORD + per - 1) / per;
  switch (situation) {
    case 0:
      v.file(0, "OTHER   DAT", {2}, 100, 1);
      break;
    case 1:
      v.file(0, "CNTL    SV ", {2}, 30, 2);
      v.file(1, "WALL    DAT", {3, 4}, per + 1, 3);
      break;
    case 2: {
      std::vector<unsigned> mine, other;
      for (unsigned i = 0; i < need; ++i) mine.push_back(2 + 2 * i), other.push_back(3 + 2 * i);
      v.file(0, "OTHER   DAT", other, need * per, 4);
      v.file(1, "CNTL    SV ", mine, RECORD, 5);
      break;
    }
    default: {
      v.entry(0, "GAMEDISK   ", 0x08, 0, 0);
      v.entry(1,
              "\x41"
              "a\0b\0c\0d\0e\0\x0F",
              0x0F, 0, 0);
      std::vector<unsigned> mine;
      for (unsigned i = 0; i < need + 1; ++i) mine.push_back(2 + i);
      v.file(2, "cntl    sv ", mine, RECORD + 301, 6);
      break;
    }
  }
  return v.raw;
}

struct Base {
  std::string bytes;
  std::vector<size_t> offsets;  // of each logical sector, as written here
};

size_t size_code(unsigned size) { return size == 1024 ? 3 : 2; }

// Sectors of a track in a fixed but scrambled order: by R, never by place.
unsigned scrambled(unsigned i, unsigned sectors) { return (i * 5 + 3) % sectors; }

Base wrap(unsigned format, const std::string& raw, const Geometry& g, bool protect) {
  Base b;
  std::string& out = b.bytes;
  unsigned ss = g.sector_size, tracks = g.cylinders * 2;
  b.offsets.assign(g.total(), 0);
  auto id = [&](unsigned t, unsigned r) {
    std::string s(16, '\0');
    s[0] = static_cast<char>(t / 2);
    s[1] = static_cast<char>(t % 2);
    s[2] = static_cast<char>(r + 1);
    s[3] = static_cast<char>(size_code(ss));
    return s;
  };
  switch (format) {
    case 0:  // raw
    case 1:  // .fdi
      if (format == 1) {
        out.assign(4096, '\0');
        uint32_t w[8] = {0,  0x90,      4096, static_cast<uint32_t>(raw.size()),
                         ss, g.sectors, 2,    g.cylinders};
        for (int i = 0; i < 8; ++i) put32(out, 4 * i, w[i]);
      }
      for (unsigned s = 0; s < g.total(); ++s) b.offsets[s] = out.size() + s * ss;
      out += raw;
      break;
    case 2:  // .d88
      out.assign(0x2B0, '\0');
      out[0x1A] = protect ? 0x10 : 0;
      out[0x1B] = ss == 1024 ? 0x20 : 0x10;
      for (unsigned t = 0; t < tracks; ++t) {
        put32(out, 0x20 + 4 * t, static_cast<uint32_t>(out.size()));
        for (unsigned i = 0; i < g.sectors; ++i) {
          unsigned r = scrambled(i, g.sectors);
          std::string h = id(t, r);
          put16(h, 4, g.sectors);
          put16(h, 0x0E, ss);
          out += h;
          b.offsets[t * g.sectors + r] = out.size();
          out += raw.substr((t * g.sectors + r) * ss, ss);
        }
      }
      put32(out, 0x1C, static_cast<uint32_t>(out.size()));
      break;
    case 3: {  // .nfd R0
      size_t header = 0x120 + 163 * 26 * 16 + 16;
      out.assign(header, '\0');
      for (size_t slot = 0; slot < 163 * 26; ++slot) std::memset(&out[0x120 + slot * 16], 0xFF, 4);
      for (unsigned t = 0; t < tracks; ++t)
        for (unsigned i = 0; i < g.sectors; ++i) {
          unsigned r = scrambled(i, g.sectors);
          out.replace(0x120 + (t * 26 + i) * 16, 16, id(t, r));
          b.offsets[t * g.sectors + r] = out.size();
          out += raw.substr((t * g.sectors + r) * ss, ss);
        }
      std::memcpy(out.data(), "T98FDDIMAGE.R0", 14);
      put32(out, 0x110, static_cast<uint32_t>(header));
      out[0x114] = protect ? 1 : 0;
      break;
    }
    default: {  // .nfd R1
      out.assign(0x120 + 164 * 4 + 16, '\0');
      std::string data;
      std::vector<std::pair<size_t, size_t>> at;
      for (unsigned t = 0; t < tracks; ++t) {
        put32(out, 0x120 + 4 * t, static_cast<uint32_t>(out.size()));
        std::string track(16, '\0');
        put16(track, 0, g.sectors);
        for (unsigned i = 0; i < g.sectors; ++i) {
          unsigned r = scrambled(i, g.sectors);
          track += id(t, r);
          at.emplace_back(t * g.sectors + r, data.size());
          data += raw.substr((t * g.sectors + r) * ss, ss);
        }
        out += track;
      }
      std::memcpy(out.data(), "T98FDDIMAGE.R1", 14);
      put32(out, 0x110, static_cast<uint32_t>(out.size()));
      out[0x114] = protect ? 1 : 0;
      for (auto [sector, offset] : at) b.offsets[sector] = out.size() + offset;
      out += data;
      break;
    }
  }
  return b;
}

const Base& base(uint8_t choice, bool protect) {
  static std::map<unsigned, Base> made;
  unsigned key = (choice % 40) * 2 + protect;
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  const Geometry& g = choice % 2 == 0 ? TWO_HD : TWO_DD;
  unsigned format = choice / 2 % 5, situation = choice / 10 % 4;
  return made[key] = wrap(format, make_volume(g, situation), g, protect);
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "image_fuzz: %s\n", what);
  std::abort();
}

// The byte ranges that the layout gives the sectors.
std::vector<std::pair<int64_t, int64_t>> ranges(const disk::Layout& layout,
                                                const std::vector<uint32_t>& sectors) {
  std::vector<std::pair<int64_t, int64_t>> r;
  for (uint32_t s : sectors)
    if (s < layout.offsets.size() && layout.offsets[s] != disk::Layout::MISSING)
      r.emplace_back(layout.offsets[s], layout.offsets[s] + layout.sector_size);
  std::sort(r.begin(), r.end());
  return r;
}

// Every logical sector has bytes of its own, inside the file.
void check_layout(const disk::Layout& layout, size_t file_size) {
  std::vector<uint32_t> all(layout.offsets.size());
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  auto r = ranges(layout, all);
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i].first < 0 || static_cast<size_t>(r[i].second) > file_size) broken("sector outside");
    if (i > 0 && r[i].first < r[i - 1].second) broken("two sectors share bytes");
  }
}

void check_changes(const std::string& before, const std::string& after,
                   const std::vector<std::pair<int64_t, int64_t>>& allowed) {
  if (before.size() != after.size()) broken("the image changed size");
  constexpr size_t BLOCK = 4096;
  for (size_t block = 0; block < before.size(); block += BLOCK) {
    size_t n = std::min(BLOCK, before.size() - block);
    if (std::memcmp(before.data() + block, after.data() + block, n) == 0) continue;
    for (size_t i = block; i < block + n; ++i) {
      if (before[i] == after[i]) continue;
      auto in = [&](const std::pair<int64_t, int64_t>& r) {
        return int64_t(i) >= r.first && int64_t(i) < r.second;
      };
      if (std::none_of(allowed.begin(), allowed.end(), in))
        broken("a byte changed outside the allowed sectors");
    }
  }
}

// The file's first `limit` bytes as the layers read them, or nothing when they cannot.
std::optional<std::string> file_bytes(std::string& image, size_t limit) {
  disk::MemoryImage file(image);
  disk::Layout layout;
  if (disk::read_layout(file, &layout)) return std::nullopt;
  disk::Container c(file, layout);
  std::optional<disk::Volume> v;
  if (disk::Volume::mount(c, &v)) return std::nullopt;
  disk::Entry e;
  if (v->find("cntl.sv", &e) || !e.exists) return std::nullopt;
  std::string bytes(std::min<size_t>(e.size, limit), '\0');
  size_t got = 0;
  if (v->read(e, 0, bytes.data(), bytes.size(), &got) || got != bytes.size()) return std::nullopt;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool protect = data[1] & 1, read_only = data[1] & 2;
  const Base& b = base(data[0], protect);
  // Kept from run to run: a megabyte allocated afresh each time costs more than the rest.
  static std::string image, before;
  image.assign(b.bytes);
  for (size_t at = 2; at + 4 <= size;) {
    size_t from = (data[at] & 1) ? b.offsets[0] : 0;
    size_t offset = from + (data[at + 1] | data[at + 2] << 8);
    size_t n = std::min<size_t>(data[at + 3], size - at - 4);
    for (size_t i = 0; i < n && offset + i < image.size(); ++i)
      image[offset + i] = data[at + 4 + i];
    at += 4 + n;
  }
  before.assign(image);

  disk::MemoryImage file(image, !read_only);
  disk::Layout layout;
  if (disk::read_layout(file, &layout)) {
    if (image != before) broken("a refused image changed");
    return 0;
  }
  check_layout(layout, image.size());
  disk::Container container(file, layout);
  std::optional<disk::Volume> volume;
  if (disk::Volume::mount(container, &volume)) return 0;
  disk::Entry entry;
  if (disk::Fault f = volume->find("cntl.sv", &entry)) return 0;
  std::string record(RECORD, '\0');
  size_t got = 0;
  if (volume->read(entry, 0, record.data(), record.size(), &got)) return 0;
  // The whole old file, where every sector of it can be read.
  std::optional<std::string> old(std::string(entry.size, '\0'));
  if (volume->read(entry, 0, old->data(), old->size(), &got) || got != old->size()) old.reset();
  record[14] ^= 0x5A;  // the change a store carries
  record[51] ^= 0xA5;

  bool existed = entry.exists;
  uint32_t old_size = entry.size;
  disk::Plan plan = volume->plan(entry);
  disk::Fault f = volume->plan_create(&plan, "cntl.sv", disk::DosStamp{0, 0x21});
  if (!f) f = volume->plan_write(&plan, 0, record.data(), record.size());
  if (!f) f = volume->apply(plan);
  if (f) {
    if (image != before) broken("a store that failed changed the image");
    return 0;
  }
  if (volume->read_back(plan)) broken("a store does not read back");
  const disk::Bpb& bpb = volume->bpb();
  std::vector<uint32_t> allowed;
  for (uint16_t c : plan.entry.clusters)
    for (unsigned s = 0; s < bpb.sectors_per_cluster; ++s)
      allowed.push_back(bpb.data_start() + (c - 2) * bpb.sectors_per_cluster + s);
  if (!existed || old_size < RECORD)
    for (uint32_t s = bpb.reserved_sectors; s < bpb.data_start(); ++s) allowed.push_back(s);
  check_changes(before, image, ranges(layout, allowed));

  // Where the old file could not be read whole (a sector past the record missing), its record.
  std::optional<std::string> now = file_bytes(image, old ? SIZE_MAX : RECORD);
  if (!now) broken("a stored file cannot be read again");
  std::string expected = record;
  if (old && old->size() > RECORD) expected += old->substr(RECORD);
  if (*now != expected) broken("the stored file is not what a directory store gives");
  return 0;
}
