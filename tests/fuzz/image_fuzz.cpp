// Any damage to a floppy image, then a load and a store of cntl.sv on it through drive B, field
// by field as the utility makes them, with the image file in memory behind the host's calls and
// a failing write or sync where the input asks: nothing crashes; every logical sector has bytes
// of its own; the image is never held open after a load or a store; a store changes no byte
// outside the file's sectors, the FAT and the root directory (no FAT byte when the file is
// neither created nor grown and its chain is no longer than it needs); a store that is done
// reads back as a directory store of the same record would leave the file, and one that ends
// at Abort leaves the file as it was.
//
// Input: one byte choosing the base image (its format, its size, where cntl.sv stands), one
// byte of flags (bit 0: the image's write-protect flag, bit 1: a read-only image file, bits 2
// to 5: which write to the image fails, bit 6: the sync fails instead), then patches, each: one
// byte for where it starts (0: the file's start, 1: the first logical sector), two bytes of
// offset from there, one byte of length, the bytes. The mutator at the end puts most patches
// where they decide how far a load gets.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/disk/container.h"
#include "platform/dos/dos.h"
#include "platform/dos/system.h"
#include "platform/host/posix/signals.h"
#include "save/record.h"
#include "tests/fuzz/little_endian.h"
#include "tests/support/fields.h"

#ifdef MINUETA_FUZZ_ENGINE
// Where each block was allocated is kept for a report only, and keeping it costs a tenth of a
// run; ASAN_OPTIONS=malloc_context_size=30 shows it again, for an input to look into.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0"; }
#endif

namespace {

struct Geometry {
  unsigned cylinders, sectors, sector_size, per_cluster, root_entries, per_fat;
  uint8_t media;
  unsigned volume_sectors = 0;  // what the boot sector says, when less than the disk holds
  unsigned total() const { return cylinders * 2 * sectors; }
  unsigned in_volume() const { return volume_sectors != 0 ? volume_sectors : total(); }
};
constexpr Geometry TWO_HD = {77, 8, 1024, 1, 192, 2, 0xFE};
constexpr Geometry TWO_DD = {80, 8, 512, 2, 112, 2, 0xFB};

using little_endian::get16;
using little_endian::put16;
using little_endian::put32;

// A FAT12 volume made here, so that the target needs nothing from outside.
struct Volume {
  Geometry g;
  std::string raw;
  unsigned root_start() const { return 1 + 2 * g.per_fat; }
  unsigned data_start() const { return root_start() + g.root_entries * 32 / g.sector_size; }
  unsigned clusters() const { return (g.in_volume() - data_start()) / g.per_cluster; }

  explicit Volume(const Geometry& geometry) : g(geometry), raw(g.total() * g.sector_size, '\0') {
    const char boot[] = "\xEB\x3C\x90MINUETA ";
    std::memcpy(raw.data(), boot, 11);
    put16(raw, 0x0B, g.sector_size);
    raw[0x0D] = static_cast<char>(g.per_cluster);
    put16(raw, 0x0E, 1);
    raw[0x10] = 2;
    put16(raw, 0x11, g.root_entries);
    put16(raw, 0x13, g.in_volume());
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

// Where cntl.sv stands: missing, short, fragmented behind another file, longer behind a label;
// short on a disk with just the clusters it needs to grow, on one a cluster short of them whose
// volume ends before the image does, and on one whose FAT has no entry to spare.
std::string make_volume(Geometry g, unsigned situation) {
  if (situation == 5) g.volume_sectors = g.total() - 3 * g.per_cluster - 1;
  if (situation == 6) {
    g.per_fat = 1;
    unsigned entries = g.sector_size * 2 / 3;
    g.volume_sectors = 1 + 2 + g.root_entries * 32 / g.sector_size + (entries - 2) * g.per_cluster;
  }
  Volume v(g);
  unsigned per = g.per_cluster * g.sector_size;
  unsigned need = (RECORD_SIZE + per - 1) / per;
  switch (situation) {
    case 0:
      v.file(0, "OTHER   DAT", {2}, 100, 1);
      break;
    case 1:
      v.file(0, "CNTL    SV ", {2}, 30, 2);
      v.file(1, "WALL    DAT", {3, 4}, per + 1, 3);
      break;
    case 2: {
      std::vector<unsigned> save_chain, other;
      for (unsigned i = 0; i < need; ++i)
        save_chain.push_back(2 + 2 * i), other.push_back(3 + 2 * i);
      v.file(0, "OTHER   DAT", other, need * per, 4);
      v.file(1, "CNTL    SV ", save_chain, RECORD_SIZE, 5);
      break;
    }
    case 4:
    case 5:
    case 6: {
      // The save at the volume's end, so that what it grows into is the volume's last.
      unsigned last = 1 + v.clusters();
      unsigned free = situation == 5 ? need - 2 : need - 1;
      std::vector<unsigned> filler;
      for (unsigned c = 2; c < last - free; ++c) filler.push_back(c);
      v.file(0, "FILLER  DAT", filler, static_cast<uint32_t>(filler.size()) * per, 7);
      v.file(1, "CNTL    SV ", {last - free}, 30, 8);
      break;
    }
    default: {
      v.entry(0, "GAMEDISK   ", 0x08, 0, 0);
      v.entry(1,
              "\x41"
              "a\0b\0c\0d\0e\0\x0F",
              0x0F, 0, 0);
      std::vector<unsigned> save_chain;
      for (unsigned i = 0; i < need + 1; ++i) save_chain.push_back(2 + i);
      v.file(2, "cntl    sv ", save_chain, need * per + 301, 6);
      break;
    }
  }
  return v.raw;
}

// A few bytes of an image that decide how far a load gets: `width` bytes at `at` in the file.
struct Field {
  size_t at;
  unsigned width;
};

struct Base {
  std::string bytes;
  std::vector<size_t> offsets;  // of each logical sector, as written here
  std::vector<Field> fields;
  size_t inner = 0;  // where the FAT's and the root directory's fields begin among them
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

unsigned le(const std::string& s, size_t at, unsigned width) {
  unsigned v = 0;
  for (unsigned i = 0; i < width; ++i)
    v |= static_cast<unsigned>(static_cast<uint8_t>(s[at + i])) << 8 * i;
  return v;
}

// The container's header and the IDs of the first tracks' sectors, the boot sector's
// parameters, the start and end of every FAT copy, and the first root directory entries.
void add_fields(unsigned format, const Geometry& g, Base& b) {
  std::vector<Field>& f = b.fields;
  auto id_fields = [&](size_t id, std::initializer_list<std::pair<unsigned, unsigned>> parts) {
    for (auto [at, width] : parts) f.push_back({id + at, width});
  };
  switch (format) {
    case 1:  // .fdi: its header's words
      for (unsigned i = 0; i < 8; ++i) f.push_back({4 * i, 4});
      break;
    case 2:  // .d88: the write-protect flag, the media, the disk's size, the track table
      id_fields(0x1A, {{0, 1}, {1, 1}, {2, 4}, {6, 4}, {10, 4}, {4 * g.cylinders * 2 + 2, 4}});
      for (unsigned s = 0; s < 2 * g.sectors; ++s)
        id_fields(b.offsets[s] - 16,
                  {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {7, 1}, {8, 1}, {14, 2}});
      break;
    case 3:  // .nfd R0: the header's size and flag, the first tracks' ID slots
      id_fields(0, {{13, 1}, {0x110, 4}, {0x114, 1}});
      for (unsigned slot = 0; slot < 26 * 2; ++slot)
        id_fields(0x120 + slot * 16, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {5, 1}, {6, 1}});
      break;
    case 4:  // .nfd R1: the same, the track table, and the first tracks' headers and IDs
      id_fields(0, {{13, 1}, {0x110, 4}, {0x114, 1}, {0x120, 4}, {0x124, 4}, {0x128, 4}});
      for (unsigned t = 0; t < 2; ++t) {
        size_t track = le(b.bytes, 0x120 + 4 * t, 4);
        id_fields(track, {{0, 2}, {2, 2}});
        for (unsigned i = 0; i < g.sectors; ++i)
          id_fields(track + 16 + 16 * i, {{0, 1}, {2, 1}, {3, 1}, {5, 1}, {6, 1}, {10, 1}});
      }
      break;
  }
  size_t boot = b.offsets[0];
  id_fields(boot, {{0x0B, 2},
                   {0x0D, 1},
                   {0x0E, 2},
                   {0x10, 1},
                   {0x11, 2},
                   {0x13, 2},
                   {0x15, 1},
                   {0x16, 2},
                   {0x20, 4}});
  unsigned reserved = le(b.bytes, boot + 0x0E, 2), per_fat = le(b.bytes, boot + 0x16, 2);
  b.inner = f.size();
  for (unsigned copy = 0; copy < 2; ++copy) {
    size_t first = b.offsets[reserved + copy * per_fat];
    size_t last = b.offsets[reserved + copy * per_fat + per_fat - 1] + g.sector_size;
    for (unsigned i = 0; i < 24; ++i) f.push_back({first + i, 1}), f.push_back({last - 1 - i, 1});
  }
  size_t root = b.offsets[reserved + 2 * per_fat];
  for (unsigned e = 0; e < 4; ++e) id_fields(root + 32 * e, {{0, 1}, {11, 1}, {26, 2}, {28, 4}});
}

const Base& base(uint8_t choice, bool protect) {
  static std::map<unsigned, Base> made;
  unsigned key = (choice % 70) * 2 + protect;
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  const Geometry& g = choice % 2 == 0 ? TWO_HD : TWO_DD;
  unsigned format = choice / 2 % 5, situation = choice / 10 % 7;
  Base& b = made[key] = wrap(format, make_volume(g, situation), g, protect);
  add_fields(format, g, b);
  return b;
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "image_fuzz: %s\n", what);
  std::abort();
}

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

Ranges joined(Ranges r);

// The byte ranges that the layout gives the sectors, in order, those that touch joined.
Ranges ranges(const disk::Layout& layout, const std::vector<uint32_t>& sectors) {
  Ranges r;
  r.reserve(sectors.size());
  for (uint32_t s : sectors)
    if (s < layout.offsets.size() && layout.offsets[s] != disk::Layout::MISSING)
      r.emplace_back(layout.offsets[s], layout.offsets[s] + layout.sector_size);
  return joined(std::move(r));
}

// Every sector is inside the file and no two share a byte. The sectors are all of one size, so
// two share bytes when their starts are closer than that: each start goes into the stretch of
// the file of that size it falls in, and no sort is needed.
void check_layout(const disk::Layout& layout, size_t file_size) {
  int64_t size = layout.sector_size;
  if (size == 0) return;
  std::vector<int64_t> start(file_size / static_cast<size_t>(size) + 2, disk::Layout::MISSING);
  for (int64_t at : layout.offsets) {
    if (at == disk::Layout::MISSING) continue;
    if (at < 0 || static_cast<size_t>(at + size) > file_size) broken("sector outside");
    int64_t& slot = start[static_cast<size_t>(at / size)];
    if (slot != disk::Layout::MISSING) broken("two sectors share bytes");
    slot = at;
  }
  for (size_t k = 0; k + 1 < start.size(); ++k)
    if (start[k] != disk::Layout::MISSING && start[k + 1] != disk::Layout::MISSING &&
        start[k + 1] - start[k] < size)
      broken("two sectors share bytes");
}

Ranges joined(Ranges r) {
  // Most come in order already, a sector list's or a write's: no sort then.
  if (!std::is_sorted(r.begin(), r.end())) std::sort(r.begin(), r.end());
  Ranges out;
  out.reserve(r.size());
  for (auto [from, to] : r) {
    if (!out.empty() && from <= out.back().second)
      out.back().second = std::max(out.back().second, to);
    else
      out.emplace_back(from, to);
  }
  return out;
}

// What each write found where it wrote, in order: the image before a run's writes is the image
// now with these laid over it, last first. One buffer for all of them, kept from run to run: a
// run that allocates more than it frees is run again by libFuzzer, looking for a leak.
struct Overwritten {
  std::vector<std::pair<int64_t, size_t>> at;  // each write's offset and its place in `bytes`
  std::string bytes;
  void clear() {
    at.clear();
    bytes.clear();
  }
};

// The runs of bytes in which the image differs from what it held, `size` bytes, before the
// writes. Only the host's writes reach the image, so only where they wrote can a byte differ: the
// rest of a megabyte is neither kept twice nor compared each run.
Ranges changed(const std::string& image, size_t size, const Ranges& written,
               const Overwritten& overwritten) {
  if (image.size() != size) broken("the image changed size");
  Ranges out;
  std::string was;
  for (auto [from, to] : joined(written)) {
    was.assign(image, from, to - from);
    for (size_t k = overwritten.at.size(); k-- > 0;) {
      auto [offset, place] = overwritten.at[k];
      size_t end =
          k + 1 < overwritten.at.size() ? overwritten.at[k + 1].second : overwritten.bytes.size();
      int64_t a = std::max(from, offset);
      int64_t z = std::min(to, offset + static_cast<int64_t>(end - place));
      if (a < z)
        std::memcpy(&was[a - from], overwritten.bytes.data() + place + (a - offset), z - a);
    }
    if (std::memcmp(was.data(), image.data() + from, was.size()) == 0) continue;
    for (int64_t i = from; i < to; ++i) {
      if (was[i - from] == image[i]) continue;
      if (!out.empty() && out.back().second == i)
        ++out.back().second;
      else
        out.emplace_back(i, i + 1);
    }
  }
  return out;
}

// Some changed byte lies inside the ranges, in order and joined as ranges() gives them.
bool any_inside(const Ranges& changes, const Ranges& r) {
  for (auto [from, to] : changes) {
    auto after = std::upper_bound(r.begin(), r.end(), std::make_pair(from, INT64_MAX));
    if (after != r.begin() && std::prev(after)->second > from) return true;
    if (after != r.end() && after->first < to) return true;
  }
  return false;
}

// Some changed byte lies outside the ranges, in order and joined as ranges() gives them.
bool any_outside(const Ranges& changes, const Ranges& r) {
  for (auto [from, to] : changes) {
    auto after = std::upper_bound(r.begin(), r.end(), std::make_pair(from, INT64_MAX));
    if (after == r.begin() || std::prev(after)->second < to) return true;
  }
  return false;
}

void check_changes(const Ranges& changes, const Ranges& allowed) {
  if (any_outside(changes, allowed)) broken("a byte changed outside the allowed sectors");
}

// The image file behind the host's calls, in memory.
namespace memory {

constexpr const char* PATH = "/image";
constexpr const char* NAME = "image";
std::string* image;
bool read_only = false;
int open_count = 0;
int fail_write = 0;  // the write that fails, counted from 1; 0 for none
int writes = 0;
Ranges written;           // every byte range a write reached
Overwritten overwritten;  // and what it held there before
bool fail_sync = false;

host::DriveError failed(host::DriveFault fault) { return host::drive_fault(fault); }

// The image file, open.
struct File : host::DriveFile {
  File() { ++open_count; }
  ~File() override {
    if (open) --open_count;
  }
  host::DriveError lock() override { return {}; }
  host::DriveError identity(host::FileIdentity* id) override {
    *id = host::FileIdentity{1, 1};
    return {};
  }
  host::DriveError writable() override { return {}; }
  host::DriveError read_at(uint64_t offset, char* buffer, size_t size, size_t* got) override {
    *got = offset >= image->size() ? 0 : std::min<size_t>(size, image->size() - offset);
    std::memcpy(buffer, image->data() + offset, *got);
    return {};
  }
  host::DriveError write_at(uint64_t offset, const char* data, size_t size, size_t* done) override {
    if (++writes == fail_write) return failed(host::DriveFault::io);
    if (offset < image->size()) {
      overwritten.at.emplace_back(offset, overwritten.bytes.size());
      overwritten.bytes.append(*image, offset, size);
    }
    if (offset + size > image->size()) image->resize(offset + size);
    std::memcpy(image->data() + offset, data, size);
    written.emplace_back(offset, offset + size);
    *done = size;
    return {};
  }
  host::DriveError size(uint64_t* size) override {
    *size = image->size();
    return {};
  }
  host::DriveError set_size(uint64_t) override { return failed(host::DriveFault::io); }
  host::DriveError sync() override {
    if (!fail_sync) return {};
    fail_sync = false;
    return failed(host::DriveFault::io);
  }
  host::DriveError close() override {
    open = false;
    --open_count;
    return {};
  }
  bool open = true;
};

// The folder that holds it, as its one file.
struct Folder : host::Drive {
  host::DriveError list(std::vector<std::string>*) override { return failed(host::DriveFault::io); }
  host::DriveError look(const std::string& name, host::Look* what) override {
    *what = name == NAME ? host::Look::regular : host::Look::missing;
    return {};
  }
  host::DriveError open(const std::string& name, host::OpenMode mode,
                        std::unique_ptr<host::DriveFile>* out) override {
    if (name != NAME) return failed(host::DriveFault::missing);
    if (mode == host::OpenMode::create) return failed(host::DriveFault::exists);
    if (read_only && mode != host::OpenMode::read_only) return failed(host::DriveFault::refused);
    *out = std::make_unique<File>();
    return {};
  }
  host::DriveError sync_directory() override { return {}; }
};

std::unique_ptr<host::Drive> folder(const std::string&) { return std::make_unique<Folder>(); }

}  // namespace memory

struct Ended {};
[[noreturn]] void throw_end(int) { throw Ended{}; }

constexpr size_t FIELDS[] = {14, 2, 2, 2, 31, 4, 5644};

// A load or a store as the utility makes it: one call a field. False when it ended at Abort.
bool transfer(char* record, bool store) {
  try {
    int handle = dos::file_open("b:cntl.sv");
    size_t at = 0;
    for (size_t n : FIELDS) {
      if (store) {
        dos::file_write(handle, record + at, static_cast<unsigned>(n));
      } else {
        dos::file_read(handle, record + at, static_cast<unsigned>(n));
      }
      at += n;
    }
    dos::file_close(handle);
    return true;
  } catch (const Ended&) {
    sigset_t held = host::held_signal_set();  // what an Abort in a store leaves held
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
    return false;
  }
}

// The oracle's own reading of the volume in an image, through none of the program's volume
// code: the boot sector's parameters (or the layout DOS gives a 2HD disk that has none), every
// FAT copy, the root directory, and chains followed no further than the volume, never twice
// through a cluster.
struct Reading {
  bool mounted = false;
  unsigned ss = 0, spc = 0, reserved = 0, fats = 0, root_entries = 0, spf = 0;
  uint32_t total = 0;
  std::vector<std::string> fat;  // each copy
  std::string root;
  // Where the areas begin and how many clusters there are, worked out once from the fields
  // above: the oracle asks for them at every cluster.
  uint32_t root_begins = 0, data_begins = 0, cluster_count = 0;
  void measure() {
    root_begins = reserved + fats * spf;
    data_begins = ss == 0 ? root_begins : root_begins + (root_entries * 32 + ss - 1) / ss;
    cluster_count = total > data_begins && spc != 0 ? (total - data_begins) / spc : 0;
  }
  uint32_t root_start() const { return root_begins; }
  uint32_t data_start() const { return data_begins; }
  uint32_t clusters() const { return cluster_count; }
  unsigned entry(unsigned copy, unsigned n) const {
    const std::string& f = fat[copy];
    size_t at = n + n / 2;
    if (at + 1 >= f.size()) return 0xFFF;
    unsigned pair = static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8;
    return n % 2 == 0 ? pair & 0xFFF : pair >> 4;
  }
  uint32_t first_sector(unsigned n) const { return data_start() + (n - 2) * spc; }
  bool copies_agree() const {
    return std::all_of(fat.begin(), fat.end(), [&](const std::string& c) { return c == fat[0]; });
  }
  // A chain as far as it stays in the volume and meets no cluster twice.
  std::vector<unsigned> chain(unsigned first) const {
    std::vector<unsigned> out;
    std::vector<bool> seen(2 + clusters());
    for (unsigned n = first; n >= 2 && n < seen.size() && !seen[n]; n = entry(0, n)) {
      seen[n] = true;
      out.push_back(n);
    }
    return out;
  }
};

// A logical sector's bytes in the image; null where the layout has none.
const char* sector(const std::string& image, const disk::Layout& layout, uint32_t n) {
  if (n >= layout.offsets.size() || layout.offsets[n] == disk::Layout::MISSING) return nullptr;
  return image.data() + layout.offsets[n];
}

Reading read_volume(const std::string& image, const disk::Layout& layout) {
  Reading r;
  const char* boot = sector(image, layout, 0);
  if (layout.sector_size < 0x24 || !boot) return r;
  r.ss = get16(boot + 0x0B);
  r.spc = static_cast<uint8_t>(boot[0x0D]);
  r.reserved = get16(boot + 0x0E);
  r.fats = static_cast<uint8_t>(boot[0x10]);
  r.root_entries = get16(boot + 0x11);
  r.total = get16(boot + 0x13) != 0 ? get16(boot + 0x13)
                                    : get16(boot + 0x20) | uint32_t{get16(boot + 0x22)} << 16;
  r.spf = get16(boot + 0x16);
  r.measure();
  uint32_t count = static_cast<uint32_t>(layout.offsets.size());
  bool fits = r.ss == layout.sector_size && r.spc != 0 && (r.spc & (r.spc - 1)) == 0 &&
              r.reserved != 0 && r.fats != 0 && r.root_entries != 0 && r.spf != 0 &&
              r.total <= count && r.data_start() < r.total && r.clusters() >= 1 &&
              r.clusters() <= 4084 && uint64_t{r.spf} * r.ss * 2 / 3 >= r.clusters() + 2;
  if (!fits) {
    const char* fat_start = sector(image, layout, 1);
    if (layout.sector_size != 1024 || count != 1232 || !fat_start ||
        std::memcmp(fat_start, "\xFE\xFF\xFF", 3) != 0)
      return r;
    r.ss = 1024, r.spc = 1, r.reserved = 1, r.fats = 2, r.root_entries = 192, r.total = 1232;
    r.spf = 2;
    r.measure();
  }
  r.fat.resize(r.fats);
  for (unsigned copy = 0; copy < r.fats; ++copy) {
    r.fat[copy].reserve(r.spf * r.ss);
    for (unsigned i = 0; i < r.spf; ++i) {
      const char* one = sector(image, layout, r.reserved + copy * r.spf + i);
      one ? r.fat[copy].append(one, r.ss) : r.fat[copy].append(r.ss, '\0');
    }
  }
  for (uint32_t i = r.root_start(); i < r.data_start(); ++i) {
    const char* one = sector(image, layout, i);
    if (!one) return r;
    r.root.append(one, r.ss);
  }
  r.mounted = true;
  return r;
}

// What the oracle sees of an image: the file (as far as `limit`; nothing when it cannot be
// read), and the sectors of its clusters, of the FAT and root directory, of the free clusters,
// and of every other file's clusters.
struct Seen {
  Reading volume;
  std::optional<std::string> file;
  std::vector<uint32_t> clusters, meta, root, free, others;
  bool longer = false;  // the file's chain has clusters past what its length needs
};
Seen seen_in(const std::string& image, const disk::Layout& layout, size_t limit = SIZE_MAX) {
  Seen out;
  out.volume = read_volume(image, layout);
  const Reading& v = out.volume;
  if (!v.mounted) return out;
  // Each list at its full size at once: a vector grown an element at a time allocates again and
  // again, and each allocation costs the sanitizers more than the rest of the reading.
  uint32_t sectors = v.clusters() * v.spc;
  out.meta.reserve(v.data_start() - std::min(v.reserved, v.data_start()));
  out.free.reserve(sectors);
  out.others.reserve(sectors);
  out.clusters.reserve(sectors);
  for (uint32_t s = v.reserved; s < v.data_start(); ++s) out.meta.push_back(s);
  for (uint32_t s = v.root_start(); s < v.data_start(); ++s) out.root.push_back(s);
  bool found = false, ended = false;
  for (size_t at = 0; at + 32 <= v.root.size(); at += 32) {
    const char* e = v.root.data() + at;
    uint8_t first = static_cast<uint8_t>(e[0]), attributes = static_cast<uint8_t>(e[11]);
    if (first == 0) ended = true;
    if (first == 0 || first == 0xE5 || attributes == 0x0F || (attributes & 0x08)) continue;
    std::string name(e, 11);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<unsigned> chain = v.chain(get16(v.root, at + 26));
    bool save = !found && !ended && name == "CNTL    SV ";
    for (unsigned n : chain)
      for (uint32_t s = v.first_sector(n); s < v.first_sector(n) + v.spc; ++s)
        (save ? out.clusters : out.others).push_back(s);
    if (!save) continue;
    found = true;
    uint32_t size = get16(v.root, at + 28) | uint32_t{get16(v.root, at + 30)} << 16;
    uint64_t cluster = uint64_t{v.spc} * v.ss;
    out.longer = chain.size() > (size + cluster - 1) / cluster;
    std::string bytes;
    for (unsigned n : chain)
      for (uint32_t s = v.first_sector(n); s < v.first_sector(n) + v.spc; ++s)
        if (const char* one = sector(image, layout, s);
            one && bytes.size() < std::min<size_t>(size, limit))
          bytes.append(one, layout.sector_size);
    if (bytes.size() >= std::min<size_t>(size, limit))
      out.file = bytes.substr(0, std::min<size_t>(size, limit));
  }
  for (unsigned n = 2; n < 2 + v.clusters(); ++n)
    if (v.entry(0, n) == 0)
      for (uint32_t s = v.first_sector(n); s < v.first_sector(n) + v.spc; ++s)
        out.free.push_back(s);
  return out;
}

// What a store may leave in the FAT, judged by the oracle alone: every entry it changed within
// the volume or an end mark, the same in every copy, and no byte of the image at or past the
// end of the volume changed. On a disk whose FAT copies differed before, a store that failed
// may leave them differing: a copy not as the first is what stops it, and its undo of the
// first may fail too.
void check_volume(const Seen& was, const Seen& now, const disk::Layout& layout,
                  const Ranges& changes, bool done) {
  std::vector<uint32_t> past;
  uint32_t end = was.volume.mounted ? was.volume.total : 0;
  for (uint32_t s = end; s < layout.offsets.size(); ++s) past.push_back(s);
  if (any_inside(changes, ranges(layout, past))) broken("a byte past the volume changed");
  if (!was.volume.mounted || !now.volume.mounted) return;
  const Reading& v = now.volume;
  bool agreed = was.volume.copies_agree();
  for (unsigned n = 2; n < 2 + v.clusters(); ++n) {
    bool changed = false;
    for (unsigned copy = 0; copy < v.fats; ++copy)
      changed = changed || v.entry(copy, n) != was.volume.entry(copy, n);
    if (!changed) continue;
    unsigned value = v.entry(0, n);
    if (value != 0 && value < 0xFF8 && (value < 2 || value >= 2 + v.clusters()))
      broken("a FAT entry the store wrote leads out of the volume");
    if (!done && !agreed) continue;
    for (unsigned copy = 1; copy < v.fats; ++copy)
      if (v.entry(copy, n) != value) broken("a FAT entry the store wrote differs between copies");
  }
}

// The image as read_layout reads it, every read noted: the layout it finds follows from the
// bytes it read and the file's size alone.
class NotedImage : public disk::ImageFile {
 public:
  NotedImage(std::string& bytes, std::vector<std::pair<uint64_t, size_t>>* reads)
      : file_(bytes, false), reads_(reads) {}
  uint64_t size() const override { return file_.size(); }
  bool writable() const override { return false; }
  disk::Fault read(uint64_t offset, void* buffer, size_t size) override {
    disk::Fault f = file_.read(offset, buffer, size);
    if (!f) reads_->emplace_back(offset, size);
    return f;
  }
  disk::Fault write(uint64_t offset, const void* data, size_t size) override {
    return file_.write(offset, data, size);
  }
  disk::Fault sync() override { return {}; }

 private:
  disk::MemoryImage file_;
  std::vector<std::pair<uint64_t, size_t>>* reads_;
};

// A base's last layout, and the bytes it was read from: while the image holds those bytes
// again, as many runs of the base leave them, it is the layout read_layout would find, which
// costs a seventh of a run when worked out again (the track tables and sector IDs of every
// track).
struct KnownLayout {
  std::vector<std::pair<uint64_t, size_t>> reads;  // each read, and its bytes one after another
  std::string bytes;
  size_t file_size = 0;  // which the reading asks too
  bool known = false;
  disk::Fault fault;
  disk::Layout layout;
  bool holds(const std::string& image) const {
    if (!known || image.size() != file_size) return false;
    size_t at = 0;
    for (auto [offset, size] : reads) {
      if (image.compare(offset, size, bytes, at, size) != 0) return false;
      at += size;
    }
    return true;
  }
};

const KnownLayout& layout_of(std::string& image, KnownLayout& k) {
  if (k.holds(image)) return k;
  k.reads.clear();
  NotedImage file(image, &k.reads);
  k.layout = disk::Layout{};
  k.fault = disk::read_layout(file, &k.layout);
  k.bytes.clear();
  for (auto [offset, size] : k.reads) k.bytes.append(image, offset, size);
  k.file_size = image.size();
  k.known = true;
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (size < 2) return 0;
  // What a run leaves in the system goes at its end: libFuzzer runs an input a second time,
  // looking for a leak, whenever a run allocates more than it frees.
  struct Reset {
    ~Reset() { dos::sys() = dos::System{}; }
  } reset;
  bool protect = data[1] & 1;
  const Base& b = base(data[0], protect);
  // Each base's image is kept from run to run, and restored where the last run on it patched
  // or wrote it: a megabyte copied at each run costs more than the rest of it.
  struct Held {
    std::string image;
    Ranges patched_or_written;
    KnownLayout layout;
  };
  static std::map<const Base*, Held> held;
  static Held* last = nullptr;
  if (last != nullptr)
    last->patched_or_written.insert(last->patched_or_written.end(), memory::written.begin(),
                                    memory::written.end());
  memory::written.clear();
  memory::overwritten.clear();
  Held& h = held[&b];
  last = &h;
  std::string& image = h.image;
  if (image.size() != b.bytes.size()) {
    image.assign(b.bytes);
  } else {
    for (auto [from, to] : h.patched_or_written)
      image.replace(from, to - from, b.bytes, from, to - from);
  }
  h.patched_or_written.clear();
  for (size_t at = 2; at + 4 <= size;) {
    size_t from = (data[at] & 1) ? b.offsets[0] : 0;
    size_t offset = from + (data[at + 1] | data[at + 2] << 8);
    size_t n = std::min<size_t>(data[at + 3], size - at - 4);
    if (offset < image.size()) {
      size_t end = std::min(offset + n, image.size());
      std::memcpy(&image[offset], data + at + 4, end - offset);
      h.patched_or_written.emplace_back(offset, end);
    }
    at += 4 + n;
  }
  const size_t image_size = image.size();

  // Its oracle needs every sector's place; a damaged track is the container tests'.
  const KnownLayout& known = layout_of(image, h.layout);
  if (known.fault) return 0;
  const disk::Layout& layout = known.layout;
  check_layout(layout, image.size());
  Seen was = seen_in(image, layout);  // before any write
  const std::optional<std::string>& old = was.file;

  dos::sys() = dos::System{};
  dos::sys().drive_b.path = memory::PATH;
  dos::sys().drive_b.is_image = true;
  dos::sys().drive_b.open_folder = memory::folder;
  // The image is in memory: no other process can hold it.
  dos::sys().drive_b.writers_of = [](const host::FileIdentity&) {
    return std::vector<host::Holder>{};
  };
  dos::sys().on_end = throw_end;
  dos::sys().screen.out_fd = null_fd;
  memory::image = &image;
  memory::read_only = data[1] & 2;
  memory::open_count = 0;
  memory::writes = 0;
  memory::fail_sync = data[1] & 0x40;
  memory::fail_write = memory::fail_sync ? 0 : (data[1] >> 2) & 0x0F;

  std::string record(RECORD_SIZE, '\0');
  bool loaded = transfer(record.data(), false);
  if (memory::open_count != 0) broken("the image is held open after a load");
  // A load creates a missing file: its entry, nothing else.
  check_changes(changed(image, image_size, memory::written, memory::overwritten),
                ranges(layout, was.meta));
  if (!loaded) return 0;
  // A load that wrote nothing (the file was there) leaves the image as the oracle saw it.
  Seen created;
  if (!memory::written.empty()) created = seen_in(image, layout);
  const Seen& loaded_seen = memory::written.empty() ? was : created;
  check_volume(was, loaded_seen, layout,
               changed(image, image_size, memory::written, memory::overwritten), true);
  std::string loaded_file = loaded_seen.file.value_or("");
  record[YEAR_OFFSET] ^= 0x5A;  // the change a store carries
  record[MONEY_OFFSET] ^= 0xA5;
  bool stored = transfer(record.data(), true);
  if (memory::open_count != 0) broken("the image is held open after a store");

  // Where the old file could not be read whole (a sector past the record missing), its
  // record.
  Seen now = seen_in(image, layout, old ? SIZE_MAX : RECORD_SIZE);
  Ranges changes = changed(image, image_size, memory::written, memory::overwritten);
  check_volume(was, now, layout, changes, stored);
  // Another file's clusters are never written, whatever the FAT says of them: not even those
  // the save's chain shares, which make the disk one a store refuses.
  if (any_inside(changes, ranges(layout, was.others))) broken("a store wrote into another file");
  std::vector<uint32_t> allowed = now.clusters;
  allowed.insert(allowed.end(), was.clusters.begin(), was.clusters.end());
  // A store that creates or grows the file, or cuts a chain longer than it needs, writes the FAT;
  // so does one that finds the copies apart, making them one.
  if (!old || old->size() < RECORD_SIZE || was.longer || !was.volume.copies_agree())
    allowed.insert(allowed.end(), was.meta.begin(), was.meta.end());
  // A store that wrote stamps the entry.
  allowed.insert(allowed.end(), was.root.begin(), was.root.end());
  // A store undone after it was on the disk leaves its bytes in the clusters it gave back.
  if (!stored) allowed.insert(allowed.end(), was.free.begin(), was.free.end());
  check_changes(changes, ranges(layout, allowed));
  if (stored) {
    if (!now.file) broken("a stored file cannot be read again");
    std::string expected = record;
    if (old && old->size() > RECORD_SIZE) expected += old->substr(RECORD_SIZE);
    if (*now.file != expected) broken("the stored file is not what a directory store gives");
  } else if (old && now.file && *now.file != loaded_file && was.volume.copies_agree()) {
    // Where the FAT copies differ, drive B finds it only as it writes the second copy, and
    // takes it for another program's write: an undo of the file that fails then leaves the
    // store part-written, and says so.
    broken("a store that ended at Abort changed the file");
  }
  return 0;
}

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size)
    __attribute__((weak));

// Most mutations patch one of the fields that decide how far a load gets, with a value near
// what it holds or one at an edge; the container's and the boot sector's mostly by one, since
// most other values there refuse the image before its volume is read, and those of the FAT and
// the root directory more often, so that most inputs reach the volume and the store. The rest
// are libFuzzer's own.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  std::minstd_rand random(seed);
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  if (max_size < 2 + 4 + 4) return LLVMFuzzerMutate(data, size, max_size);
  if (size < 2) {
    data[0] = static_cast<uint8_t>(below(256)), data[1] = 0, size = 2;
  }
  switch (below(8)) {
    case 0:
    case 1:
      return LLVMFuzzerMutate(data, size, max_size);
    case 2:
      data[below(2)] = static_cast<uint8_t>(below(256));
      return size;
  }
  const Base& b = base(data[0], data[1] & 1);
  bool outer = b.inner == b.fields.size() || below(3) == 0;
  const Field& f =
      outer ? b.fields[below(b.inner)] : b.fields[b.inner + below(b.fields.size() - b.inner)];
  unsigned value = le(b.bytes, f.at, f.width);
  unsigned all = f.width == 4 ? 0xFFFFFFFFu : (1u << 8 * f.width) - 1;
  size_t pick = below(outer ? 12 : 6);
  switch (pick < 6 ? pick : 2 + pick % 2) {
    case 0:
      value = 0;
      break;
    case 1:
      value = all;
      break;
    case 2:
      value += 1;
      break;
    case 3:
      value -= 1;
      break;
    case 4:
      value = static_cast<unsigned>(below(17));
      break;
    default:
      value = static_cast<unsigned>(random()) << 1 ^ static_cast<unsigned>(random());
      break;
  }
  // From the file's start or from the first logical sector, whichever the 16-bit offset reaches.
  uint8_t where = f.at < 0x10000 ? 0 : 1;
  size_t offset = where == 0 ? f.at : f.at - b.offsets[0];
  if (f.at < b.offsets[0] && where == 1) return LLVMFuzzerMutate(data, size, max_size);
  if (offset >= 0x10000) return LLVMFuzzerMutate(data, size, max_size);
  // A new patch at the end, or at times in place of all the others: patches piled up break a
  // load more often than they lead it anywhere new.
  if (size + 4 + f.width > max_size || below(4) == 0) size = 2;
  uint8_t* p = data + size;
  p[0] = where, p[1] = static_cast<uint8_t>(offset), p[2] = static_cast<uint8_t>(offset >> 8);
  p[3] = static_cast<uint8_t>(f.width);
  for (unsigned i = 0; i < f.width; ++i) p[4 + i] = static_cast<uint8_t>(value >> 8 * i);
  return size + 4 + f.width;
}
