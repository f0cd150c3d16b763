/*
 * Converts test texts between UTF-8 and CP932 with the host converter, and throws unless the whole
 * text converts, so a test does not go on with partial text.
 */
#include "tests/support/cp932.h"

#include <stdexcept>

#include "platform/host/charset.h"

namespace {
std::string convert(const char* to, const char* from, std::string_view text) {
  host::Converter converter(to, from);
  std::string out;
  if (converter.convert(text, out) != host::Converter::Result::done)
    throw std::runtime_error("cannot convert test text");
  return out;
}
}  // namespace

std::string cp932(std::string_view utf8) { return convert("CP932", "UTF-8", utf8); }
std::string utf8_from_cp932(std::string_view text) { return convert("UTF-8", "CP932", text); }
