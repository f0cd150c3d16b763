// The on-disk shapes a FAT12 volume's code shares: the fields of a directory entry, the special
// values of a FAT entry, the standard layouts and little-endian fields. For the volume's own
// files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/disk/fat12.h"
#include "platform/disk/fault.h"

namespace disk::fat12_layout {

inline constexpr size_t ENTRY_SIZE = 32;
inline constexpr size_t NAME_SIZE = 8, EXTENSION_SIZE = 3;
inline constexpr size_t ATTRIBUTES_AT = 11, TIME_AT = 22, DATE_AT = 24, CLUSTER_AT = 26,
                        SIZE_AT = 28;
inline constexpr uint8_t END_MARK = 0x00, DELETED = 0xE5, KANJI_E5 = 0x05;
inline constexpr size_t CASE_AT = 12;
inline constexpr uint8_t ATTR_LONG_NAME = 0x0F, ATTR_VOLUME = 0x08, ATTR_DIRECTORY = 0x10,
                         ATTR_ARCHIVE = 0x20;
inline constexpr char NO_LABEL[] = "NO NAME    ";  // a boot sector's label field when there is none
inline constexpr uint8_t NO_SHORT_NAME = 0x20;  // a case byte flag that only a long name may carry
inline constexpr unsigned FIRST_CLUSTER = 2;
inline constexpr unsigned END_OF_CHAIN = 0xFF8, LAST_IN_CHAIN = 0xFFF, BAD_CLUSTER = 0xFF7;
inline constexpr int MAX_DEPTH = 16;  // subdirectories deeper than this are no floppy's
inline constexpr unsigned MAX_FAT12_CLUSTERS = 4084;

// The PC-98 2HD disk as DOS formats it, for boot sectors that carry no usable parameters.
inline constexpr Bpb STANDARD_2HD = {1024, 1, 1, 2, 192, 1232, 2, 0xFE};
inline constexpr unsigned STANDARD_2HD_SECTORS = 1232;
// The layouts DOS gives the floppies of each size: the PC-98's 2HD, 1.44 MB, 1.2 MB, 720 KB,
// 640 KB and 360 KB.
inline constexpr Bpb STANDARD_LAYOUTS[] = {
    STANDARD_2HD,
    {512, 1, 1, 2, 224, 2880, 9, 0xF0},
    {512, 1, 1, 2, 224, 2400, 7, 0xF9},
    {512, 2, 1, 2, 112, 1440, 3, 0xF9},
    {512, 2, 1, 2, 112, 1280, 2, 0xFB},
    {512, 2, 1, 2, 112, 720, 2, 0xFD},
};

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
  return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16;
}
inline void put16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

inline Fault damaged(const char* where) { return Fault::of(Fault::Kind::damaged, where); }

// Sector bytes under a mask, eight bytes at a time: every sector of a store passes through these
// several times.
inline uint64_t word_at(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Some byte of `size` from `p` is not zero.
inline bool any_set(const uint8_t* p, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8)
    if (word_at(p + i) != 0) return true;
  for (; i < size; ++i)
    if (p[i] != 0) return true;
  return false;
}

// `a` and `b` hold the same bits under `mask`.
inline bool same_under_mask(const uint8_t* a, const uint8_t* b, const uint8_t* mask, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8)
    if (((word_at(a + i) ^ word_at(b + i)) & word_at(mask + i)) != 0) return false;
  for (; i < size; ++i)
    if (((a[i] ^ b[i]) & mask[i]) != 0) return false;
  return true;
}

// `into` takes the bits of `bytes` under `mask`, and keeps its own elsewhere.
inline void merge_under_mask(uint8_t* into, const uint8_t* bytes, const uint8_t* mask,
                             size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t m = word_at(mask + i);
    if (m == 0) continue;
    uint64_t w = (word_at(into + i) & ~m) | (word_at(bytes + i) & m);
    std::memcpy(into + i, &w, sizeof w);
  }
  for (; i < size; ++i) into[i] = static_cast<uint8_t>((into[i] & ~mask[i]) | (bytes[i] & mask[i]));
}

}  // namespace disk::fat12_layout
