#include "platform/dos/printable.h"

#include <cstdio>

namespace dos {

namespace {

// The length of the UTF-8 character at p, or 0 when the bytes there are not one.
int utf8_length(const unsigned char* p, const unsigned char* end) {
  if (*p < 0x80) return 1;
  int length = *p >= 0xC2 && *p <= 0xDF   ? 2
               : *p >= 0xE0 && *p <= 0xEF ? 3
               : *p >= 0xF0 && *p <= 0xF4 ? 4
                                          : 0;
  if (length > end - p) return 0;
  for (int i = 1; i < length; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

std::string printable(const std::string& name) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = p + name.size();
  while (p < end) {
    int length = utf8_length(p, end);
    // C1 controls (U+0080 to U+009F) act on some terminals too.
    bool control =
        length == 1 ? *p < 0x20 || *p == 0x7F : length == 2 && p[0] == 0xC2 && p[1] < 0xA0;
    if (length == 0 || control) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", *p++);
      out += hex;
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
      p += length;
    }
  }
  return out;
}

}  // namespace dos
