// Little-endian fields of an image held as a string, for the fuzzers' own builders and readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace little_endian {

inline unsigned get16(const char* p) {
  return static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8;
}
inline unsigned get16(const std::string& s, size_t at) { return get16(s.data() + at); }
inline uint32_t get32(const std::string& s, size_t at) {
  return get16(s, at) | uint32_t{get16(s, at + 2)} << 16;
}
inline void put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}

}  // namespace little_endian
