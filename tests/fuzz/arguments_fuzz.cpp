// Any command line into the options parser, and every name and refusal as the start shows them
// through printable(): drive B is always one of the arguments or what follows an "=" in one, a
// refusal always says something, and what printable() gives is valid UTF-8 with no control
// (C0, DEL or C1) in it, gives itself again, and leaves a name that has none as it is.
//
// Input: the arguments, each ended by a zero byte (the last one by the input's end).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/options.h"
#include "platform/dos/printable.h"

namespace {

[[noreturn]] void fail(const char* why, const std::string& about) {
  std::fprintf(stderr, "arguments_fuzz: %s: '%s'\n", why, about.c_str());
  std::abort();
}

// Whether the bytes are UTF-8 throughout, with no control among the characters.
bool shows_safely(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p, length = c < 0x80                 ? 1
                              : c >= 0xC2 && c <= 0xDF ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
    if (length == 0 || static_cast<size_t>(end - p) < length) return false;
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (unsigned i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return false;
    p += length;
  }
  return true;
}

void check_shown(const std::string& name) {
  std::string shown = dos::printable(name.c_str());
  if (!shows_safely(shown)) fail("shown with what may act on a terminal", shown);
  if (dos::printable(shown.c_str()) != shown) fail("shown differently a second time", shown);
  if (shows_safely(name) && shown != name) fail("a plain name not shown as it is", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  if (size == 0) args.clear();
  for (const std::string& arg : args) check_shown(arg);
  dos::Options o = dos::parse_options(args);
  switch (o.action) {
    case dos::Options::Action::usage_error:
      if (o.error.empty()) fail("refused with nothing to say", "");
      check_shown(o.error);
      break;
    case dos::Options::Action::run:
      if (o.drive_b_given) {
        bool named = false;
        for (const std::string& arg : args) {
          size_t equals = arg.find('=');
          named = named || arg == o.drive_b ||
                  (arg.compare(0, 2, "--") == 0 && equals != std::string::npos &&
                   arg.compare(equals + 1, std::string::npos, o.drive_b) == 0);
        }
        if (!named) fail("drive B is no argument given", o.drive_b);
      }
      break;
    default:  // help and version: nothing but the text
      break;
  }
  return 0;
}
