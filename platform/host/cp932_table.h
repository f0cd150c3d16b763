// CP932 to and from UTF-8 through a table made at build time from the build machine's iconv,
// for a host whose own C library cannot convert CP932 (the page's has no such code page).
#pragma once

#include <string>
#include <string_view>

#include "platform/host/charset.h"

namespace host::cp932 {

// Same results and same output as iconv's: `out` holds what was converted before a character
// that could not be, or that the input cuts short (`incomplete`).
Converter::Result to_utf8(std::string_view cp932, std::string& out);
Converter::Result from_utf8(std::string_view utf8, std::string& out);

// True when CP932 codes the character in two bytes (the PC-98 draws it two columns wide).
bool double_byte(char32_t c);

}  // namespace host::cp932
