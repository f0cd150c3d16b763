// Shift JIS byte classes as the PC-98 console sees them.
#pragma once

#include <cstdint>

namespace pc98 {

// First byte of a double-byte (full-width) character.
inline bool is_sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Second byte of a double-byte character.
inline bool is_sjis_trail(uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Half-width katakana: one byte, one cell.
inline bool is_halfwidth_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

}  // namespace pc98
