// The page's terminal is UTF-8, and its C library has no CP932: the conversion is the built-in
// table's (cp932_charset.cpp), and so is the width, which the page's terminal is told too.
#include "platform/host/charset.h"

#include <emscripten.h>

#include "platform/host/cp932_table.h"
#include "platform/host/messages.h"

namespace host {

std::string terminal_charset() { return "UTF-8"; }

std::string japanese_charset() { return "UTF-8"; }

bool surely_wide(char32_t c) { return cp932::double_byte(c); }

}  // namespace host

// The page's terminal asks the same of each character it draws, so that its columns are the
// program's.
extern "C" EMSCRIPTEN_KEEPALIVE int page_double_byte(unsigned c) {
  return host::cp932::double_byte(static_cast<char32_t>(c)) ? 1 : 0;
}
