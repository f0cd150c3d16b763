// Drive B as a floppy image for the session fuzzer: FAT12 volumes made here, a boot sector that
// lies and a FAT or directory that is damaged, and the oracle's own reading of the volume by the
// layout it was made with, through none of the program's volume code. One cluster is one sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "save/record.h"
#include "tests/fuzz/little_endian.h"

namespace session_image {

struct Geometry {
  unsigned sector_size, sectors, per_track, root_entries, per_fat;
  uint8_t media;
  uint32_t root_start() const { return 1 + 2 * per_fat; }
  uint32_t data_start() const { return root_start() + root_entries * 32 / sector_size; }
};
constexpr Geometry TWO_HD = {1024, 1232, 8, 192, 2, 0xFE};
constexpr Geometry HD_1440 = {512, 2880, 18, 224, 9, 0xF0};

using little_endian::get16;
using little_endian::get32;
using little_endian::put16;
using little_endian::put32;

constexpr const char SAVE_ENTRY[] = "CNTL    SV ";
constexpr unsigned END_OF_CHAIN = 0xFF8;

// An image file and where its volume lies in it, as it was made.
struct Disk {
  Geometry g;
  size_t base = 0;  // the container's header: 4096 bytes for an .fdi
  std::string bytes;
  // The sectors of the volume: fewer than the disk's where its boot sector says so.
  uint32_t end = 0;

  size_t sector(uint32_t s) const { return base + size_t{s} * g.sector_size; }
  unsigned clusters() const { return end - g.data_start(); }  // 2 to clusters() + 1
  size_t fat_byte(unsigned copy, unsigned c) const {
    return sector(1 + copy * g.per_fat) + c + c / 2;
  }
  unsigned fat(const std::string& image, unsigned copy, unsigned c) const {
    unsigned pair = get16(image, fat_byte(copy, c));
    return c % 2 == 0 ? pair & 0xFFF : pair >> 4;
  }
  unsigned fat(unsigned copy, unsigned c) const { return fat(bytes, copy, c); }
  void set_fat(unsigned copy, unsigned c, unsigned v) {
    size_t at = fat_byte(copy, c);
    unsigned pair = get16(bytes, at);
    pair = c % 2 == 0 ? (pair & 0xF000) | v : (pair & 0x000F) | v << 4;
    put16(bytes, at, pair);
  }
  void set_fats(unsigned c, unsigned v) {
    for (unsigned copy = 0; copy < 2; ++copy) set_fat(copy, c, v);
  }
  size_t slot(unsigned i) const { return sector(g.root_start()) + size_t{i} * 32; }
  size_t cluster(unsigned c) const { return sector(g.data_start() + c - 2); }
  bool in_volume(unsigned c) const { return c >= 2 && c < 2 + clusters(); }

  // A chain by the first FAT, as far as it stays in the volume and meets no cluster twice.
  std::vector<unsigned> chain(const std::string& image, unsigned first) const {
    std::vector<unsigned> out;
    std::vector<bool> seen(2 + clusters());
    for (unsigned c = first; in_volume(c) && !seen[c]; c = fat(image, 0, c)) {
      seen[c] = true;
      out.push_back(c);
      if (fat(image, 0, c) >= END_OF_CHAIN) break;
    }
    return out;
  }
  // The entry at `at` names the save, in any case, and is no label or long name.
  static bool is_save(const std::string& image, size_t at) {
    uint8_t attributes = static_cast<uint8_t>(image[at + 11]);
    if (attributes == 0x0F || (attributes & 0x08)) return false;
    for (int k = 0; k < 11; ++k) {
      char c = image[at + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != SAVE_ENTRY[k]) return false;
    }
    return true;
  }
  // The slot of the save's entry, as a load finds it: the first match before the end mark.
  std::optional<unsigned> save_slot(const std::string& image) const {
    for (unsigned i = 0; i < g.root_entries && image[slot(i)] != 0; ++i)
      if (is_save(image, slot(i))) return i;
    return std::nullopt;
  }
  // What a load of the save would see: "missing", "unreadable" (a chain too short for its
  // size), or "file:" and all its bytes.
  std::string save_view(const std::string& image) const {
    std::optional<unsigned> i = save_slot(image);
    if (!i) return "missing";
    size_t at = slot(*i);
    uint32_t size = get32(image, at + 28);
    std::vector<unsigned> c = chain(image, get16(image, at + 26));
    if (size_t{c.size()} * g.sector_size < size) return "unreadable";
    std::string out = "file:";
    for (size_t k = 0; out.size() < 5 + size_t{size}; ++k)
      out.append(image, cluster(c[k]), std::min<size_t>(g.sector_size, 5 + size - out.size()));
    return out;
  }
};

inline std::string filled(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 11 + seed);
  return bytes;
}

// A file made on the disk: its entry and its clusters, in order.
struct Made {
  unsigned slot;
  std::vector<unsigned> clusters;
};

inline void put_entry(Disk& d, unsigned i, const char* name, uint8_t attributes, unsigned first,
                      uint32_t size) {
  size_t at = d.slot(i);
  std::memcpy(&d.bytes[at], name, 11);
  d.bytes[at + 11] = static_cast<char>(attributes);
  put16(d.bytes, at + 22, 0x6000);  // 12:00
  put16(d.bytes, at + 24, 0x2A21);  // 2001-01-01
  put16(d.bytes, at + 26, first);
  put32(d.bytes, at + 28, size);
}

inline Made put_file(Disk& d, unsigned i, const char* name, const std::vector<unsigned>& clusters,
                     uint32_t size, uint8_t seed, uint8_t attributes = 0x20) {
  put_entry(d, i, name, attributes, clusters.empty() ? 0 : clusters[0], size);
  std::string data = filled(clusters.size() * d.g.sector_size, seed);
  data.replace(size, std::string::npos, data.size() - size, '\0');
  for (size_t k = 0; k < clusters.size(); ++k) {
    d.set_fats(clusters[k], k + 1 < clusters.size() ? clusters[k + 1] : 0xFFF);
    d.bytes.replace(d.cluster(clusters[k]), d.g.sector_size, data, k * d.g.sector_size,
                    d.g.sector_size);
  }
  return Made{i, clusters};
}

// A freshly formatted disk, raw or in an .fdi.
inline Disk format(const Geometry& g, bool fdi) {
  Disk d{g, fdi ? 4096u : 0u, {}, g.sectors};
  d.bytes.assign(d.base + size_t{g.sectors} * g.sector_size, '\0');
  if (fdi) {
    uint32_t w[8] = {0,
                     0x90,
                     4096,
                     g.sectors * g.sector_size,
                     g.sector_size,
                     g.per_track,
                     2,
                     g.sectors / g.per_track / 2};
    for (int k = 0; k < 8; ++k) put32(d.bytes, 4 * k, w[k]);
  }
  size_t boot = d.sector(0);
  std::memcpy(&d.bytes[boot], "\xEB\x3C\x90MINUETA ", 11);
  put16(d.bytes, boot + 0x0B, g.sector_size);
  d.bytes[boot + 0x0D] = 1;
  put16(d.bytes, boot + 0x0E, 1);
  d.bytes[boot + 0x10] = 2;
  put16(d.bytes, boot + 0x11, g.root_entries);
  put16(d.bytes, boot + 0x13, g.sectors);
  d.bytes[boot + 0x15] = static_cast<char>(g.media);
  put16(d.bytes, boot + 0x16, g.per_fat);
  put16(d.bytes, boot + 0x18, g.per_track);
  put16(d.bytes, boot + 0x1A, 2);
  d.set_fats(0, 0xF00 | g.media);
  d.set_fats(1, 0xFFF);
  return d;
}

// The disks a session starts from: a full save with a file behind it, a short save that grows
// around another file into a deleted one's clusters, none, a longer one behind a label and a long
// name, one fragmented among another file's clusters, a short save on a disk with just the clusters
// it needs to grow and on one a cluster short of them, and a read-only save. The files other than
// the save are listed in `others`.
struct Base {
  Disk disk;
  std::vector<Made> others;
  std::vector<unsigned> save;  // the save's clusters, filled per input
  uint32_t save_size = 0;
};

inline Base make_base(const Geometry& g, bool fdi, unsigned situation) {
  Base b{format(g, fdi), {}, {}, 0};
  Disk& d = b.disk;
  unsigned need = (RECORD_SIZE + g.sector_size - 1) / g.sector_size;
  auto run = [](unsigned from, unsigned count, unsigned step = 1) {
    std::vector<unsigned> c;
    for (unsigned k = 0; k < count; ++k) c.push_back(from + k * step);
    return c;
  };
  switch (situation) {
    case 0:
      b.save = run(2, need), b.save_size = RECORD_SIZE;
      b.others.push_back(put_file(d, 1, "OTHER   DAT", run(2 + need, 3), 3 * g.sector_size - 7, 1));
      break;
    case 1: {
      b.save = run(2, 1), b.save_size = 30;
      b.others.push_back(put_file(d, 1, "WALL    DAT", run(3, 2), g.sector_size + 1, 3));
      // A file deleted after it: its bytes are still in the free clusters the save grows into.
      put_file(d, 2,
               "\xE5"
               "LD     DAT",
               run(5, need), need * g.sector_size, 9);
      for (unsigned c = 5; c < 5 + need; ++c) d.set_fats(c, 0);
      break;
    }
    case 2:
      b.others.push_back(put_file(d, 0, "OTHER   DAT", run(2, 2), g.sector_size + 100, 4));
      b.others.push_back(put_file(d, 1, "NOTES   TXT", run(4, 1), 5, 5));
      break;
    case 3:
      put_entry(d, 0, "GAMEDISK   ", 0x08, 0, 0);
      put_entry(d, 1,
                "\x41"
                "a\0b\0c\0d\0e\0",
                0x0F, 0, 0);
      b.save = run(2, need + 1), b.save_size = need * g.sector_size + 301;
      break;
    case 4:
      b.save = run(2, need, 2), b.save_size = RECORD_SIZE;
      b.others.push_back(put_file(d, 1, "OTHER   DAT", run(3, need, 2), need * g.sector_size, 6));
      break;
    case 5:
    case 6: {
      // The save at the volume's end, so that what it grows into is the volume's last.
      unsigned last = 1 + d.clusters(), free = situation == 5 ? need - 1 : need - 2;
      unsigned at = last - free;
      b.others.push_back(
          put_file(d, 1, "FILLER  DAT", run(2, at - 2), (at - 2) * g.sector_size, 7));
      b.save = run(at, 1), b.save_size = 30;
      break;
    }
    default:
      b.save = run(2, need), b.save_size = RECORD_SIZE;
      b.others.push_back(put_file(d, 1, "OTHER   DAT", run(2 + need, 1), 9, 8));
      break;
  }
  return b;
}

// The save's entry and bytes on a copy of the disk, `seed` filling them; in slot 0, or after a
// label and a long name; read-only on the last disk.
inline void put_save(Disk& d, const Base& b, uint8_t seed, unsigned situation) {
  if (b.save.empty()) return;
  unsigned slot = situation == 3 ? 2 : 0;
  const char* name = situation == 3 ? "cntl    sv " : SAVE_ENTRY;
  put_file(d, slot, name, b.save, b.save_size, seed, situation == 7 ? 0x21 : 0x20);
}

// Makes the boot sector lie, `p` saying by how much: more root entries (192 to 704 at p = 15),
// two sectors a cluster, a FAT a sector longer or shorter, fewer sectors than the disk (the one
// lie that moves the volume's end), a FAT two entries short of its clusters, one bit of the
// parameters, or a second reserved sector or a single FAT. Never fewer root entries: the data
// would then begin in the root directory's last sectors, which hold nothing, and nothing on
// the disk could tell that such a volume is not as it says.
inline void lie(Disk& d, unsigned kind, uint8_t p) {
  size_t boot = d.sector(0);
  const Geometry& g = d.g;
  unsigned per_sector = g.sector_size / 32;
  switch (kind) {
    case 1:
      put16(d.bytes, boot + 0x11, g.root_entries + per_sector * (1 + p % 32));
      break;
    case 2:
      d.bytes[boot + 0x0D] = 2;
      break;
    case 3:
      put16(d.bytes, boot + 0x16, p & 1 ? g.per_fat + 1 + p / 2 % 2 : g.per_fat - 1);
      break;
    case 4:
      d.end = g.sectors - 1 - p;
      put16(d.bytes, boot + 0x13, d.end);
      break;
    case 5: {
      unsigned per_fat = g.per_fat - 1, entries = per_fat * g.sector_size * 2 / 3;
      put16(d.bytes, boot + 0x16, per_fat);
      put16(d.bytes, boot + 0x13, 1 + 2 * per_fat + g.root_entries / per_sector + entries);
      break;
    }
    case 6:
      if (size_t at = 0x0B + (p & 31) % 21; at != 0x11 && at != 0x12)
        d.bytes[boot + at] ^= static_cast<char>(1 << (p >> 5));
      break;
    case 7:
      if (p & 1) {
        d.bytes[boot + 0x10] = 1;
      } else {
        put16(d.bytes, boot + 0x0E, 2);
      }
      break;
  }
}

// Whether a boot sector that gives more root entries than the disk was made with shows it: an
// entry in the sectors it adds to the root directory that is not free as fsck.fat reads it (its
// first byte neither 0 nor 0xE5), or a file that leads past the volume's clusters, fewer now.
// Where nothing does, the volume is as consistent as one made that way, and no check can tell.
inline bool more_root_entries_show(const Disk& d) {
  const Geometry& g = d.g;
  unsigned per_sector = g.sector_size / 32;
  unsigned entries = get16(d.bytes, d.sector(0) + 0x11);
  if (entries <= g.root_entries) return true;
  unsigned added = (entries - g.root_entries + per_sector - 1) / per_sector;
  if (added >= d.clusters()) return true;
  unsigned last = 2 + d.clusters() - added;  // past the volume's clusters as the lie has them
  auto leads_out = [&](unsigned v) { return v >= last && v < 0xFF0; };
  for (unsigned i = g.root_entries; i < entries; ++i) {
    uint8_t first = static_cast<uint8_t>(d.bytes[d.slot(i)]);
    if (first != 0 && first != 0xE5) return true;
  }
  for (unsigned i = 0; i < g.root_entries; ++i) {
    uint8_t first = static_cast<uint8_t>(d.bytes[d.slot(i)]);
    if (first != 0 && first != 0xE5 && leads_out(get16(d.bytes, d.slot(i) + 26))) return true;
  }
  for (unsigned c = 2; c < last; ++c)
    if (leads_out(d.fat(0, c)) || leads_out(d.fat(1, c))) return true;
  return false;
}

// Damages the FAT or the root directory, `a` and `v` saying where and what: a used cluster's
// entry in both copies or in the first only, a free entry in the second copy, a field of an
// entry, the save's chain run into another file, an entry past the end mark, the media entry,
// another file's chain run on into a free cluster. `used` lists the files' clusters.
inline void damage(Disk& d, unsigned kind, uint8_t a, uint8_t v, const std::vector<unsigned>& used,
                   const std::vector<unsigned>& save, const std::vector<Made>& others) {
  auto value = [&](unsigned c) {
    const unsigned values[] = {
        0, 0xFFF, 0xFF7, 1, c + 1, 2 + d.clusters(), 1 + d.clusters(), (v * 16u + a % 16) & 0xFFF};
    return values[v % 8];
  };
  auto first_free = [&](unsigned from) {
    for (unsigned n = 0; n < d.clusters(); ++n)
      if (unsigned c = 2 + (from + n) % d.clusters(); d.fat(0, c) == 0) return c;
    return 0u;
  };
  switch (kind) {
    case 8:
    case 9:
      if (used.empty()) break;
      if (unsigned c = used[a % used.size()]; kind == 8) {
        d.set_fats(c, value(c));
      } else {
        d.set_fat(0, c, value(c));
      }
      break;
    case 10:
      if (unsigned c = first_free(a * 13u)) d.set_fat(1, c, value(c) == 0 ? 0xFFF : value(c));
      break;
    case 11: {
      size_t at = d.slot(a % 4);
      switch (v % 4) {
        case 0:
          d.bytes[at] = static_cast<char>(v);
          break;
        case 1:
          d.bytes[at + 11] = static_cast<char>(v);
          break;
        case 2:
          put16(d.bytes, at + 26, value(a));
          break;
        default:
          put32(d.bytes, at + 28, get32(d.bytes, at + 28) + (a & 1 ? 1 : -1) * (v % 64u));
          break;
      }
      break;
    }
    case 12:
      if (!save.empty() && !others.empty() && !others[a % others.size()].clusters.empty())
        d.set_fats(save.back(), others[a % others.size()].clusters[0]);
      break;
    case 13: {
      unsigned i = 0;
      while (i + 1 < d.g.root_entries && d.bytes[d.slot(i)] != 0) ++i;
      d.bytes.replace(d.slot(i + 1), 32, filled(32, v));
      break;
    }
    case 14:
      d.set_fats(0, 0xF00 | v);
      break;
    case 15:
      if (!others.empty() && !others[a % others.size()].clusters.empty())
        if (unsigned c = first_free(v * 7u)) {
          d.set_fats(others[a % others.size()].clusters.back(), c);
          d.set_fats(c, 0xFFF);
        }
      break;
  }
}

}  // namespace session_image
