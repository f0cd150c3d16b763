/*
 * Converts text between CP932 and UTF-8 by table lookup, one character at a time, and tells
 * whether a character takes two bytes in CP932. Toward UTF-8, a byte indexes one table and a lead
 * byte with its trail a second; the other way, each sequence is decoded to a code point and
 * searched for in a sorted list. Both directions clear the output first and stop at the first
 * character that fails, leaving the earlier ones in it.
 */
#include "platform/host/cp932_table.h"

#include <algorithm>
#include <iterator>

#include "cp932_table_data.inc"

namespace host::cp932 {

namespace {

// Three bytes are the longest form needed, since the caller passes a char16_t: 0x3042 becomes E3
// 81 82.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point of the UTF-8 sequence at `in[at]`, its size in `size`; `incomplete` when the
// input ends inside a sequence that could still be whole, `invalid` for anything else.
Converter::Result next_code_point(std::string_view in, size_t at, char32_t& c, size_t& size) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(in[at + i]); };
  unsigned char lead = b(0);
  if (lead < 0x80) {
    c = lead;
    size = 1;
    return Converter::Result::done;
  }
  if (lead < 0xC2 || lead > 0xF4) return Converter::Result::invalid;
  size = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  size_t have = std::min(size, in.size() - at);
  // The bytes present are checked before the length, so E3 41 is invalid even at the end of the
  // input, while E3 81 alone is incomplete.
  for (size_t i = 1; i < have; ++i)
    if (!continuation(b(i))) return Converter::Result::invalid;
  if (have < size) return Converter::Result::incomplete;
  // The mask keeps the lead's payload bits: 0x1F for size 2, 0x0F for 3, 0x07 for 4.
  c = lead & (0x7F >> size);
  for (size_t i = 1; i < size; ++i) c = c << 6 | (b(i) & 0x3F);
  static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};  // shorter forms are overlong
  if (c < least[size] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
    return Converter::Result::invalid;
  return Converter::Result::done;
}

// The CP932 code of `c` (one byte, or lead << 8 | trail; NONE for a character that iconv
// drops); false when it has none.
bool code_of(char32_t c, unsigned& code) {
  // The binary search needs `points` in ascending order, with `codes` parallel to it by index.
  auto found = std::lower_bound(std::begin(points), std::end(points), c);
  if (found == std::end(points) || *found != c) return false;
  code = codes[found - std::begin(points)];
  return true;
}

}  // namespace

Converter::Result to_utf8(std::string_view in, std::string& out) {
  out.clear();
  for (size_t at = 0; at < in.size(); ++at) {
    auto byte = static_cast<unsigned char>(in[at]);
    char16_t c = single[byte];
    if (c == LEAD) {
      if (at + 1 == in.size()) return Converter::Result::incomplete;
      unsigned trail = static_cast<unsigned char>(in[at + 1]);
      if (trail < FIRST_TRAIL || trail >= FIRST_TRAIL + TRAILS) return Converter::Result::invalid;
      // Rows count from 1 in `row_of`, hence the subtraction; each row holds TRAILS entries.
      c = pairs[(row_of[byte] - 1) * TRAILS + trail - FIRST_TRAIL];
      ++at;
    }
    if (c == NONE) return Converter::Result::invalid;
    append_utf8(out, c);
  }
  return Converter::Result::done;
}

Converter::Result from_utf8(std::string_view in, std::string& out) {
  out.clear();
  for (size_t at = 0; at < in.size();) {
    char32_t c = 0;
    size_t size = 0;
    auto r = next_code_point(in, at, c, size);
    if (r != Converter::Result::done) return r;
    unsigned code = 0;
    if (!code_of(c, code)) return Converter::Result::invalid;
    // A NONE code adds no bytes, yet the loop moves on and the conversion can still end as done.
    if (code != NONE && code > 0xFF) out += static_cast<char>(code >> 8);
    if (code != NONE) out += static_cast<char>(code & 0xFF);
    at += size;
  }
  return Converter::Result::done;
}

bool double_byte(char32_t c) {
  unsigned code = 0;
  return code_of(c, code) && code != NONE && code > 0xFF;
}

}  // namespace host::cp932
