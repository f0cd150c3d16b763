// host::Converter over the built-in CP932 table: CP932 and UTF-8, each way, and nothing else.
#include <strings.h>

#include "platform/host/charset.h"
#include "platform/host/cp932_table.h"

namespace host {

namespace {

enum Direction { to_utf8 = 1, from_utf8 = 2 };

bool is_cp932(const char* name) {
  for (const char* n : {"CP932", "SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS932", "WINDOWS-31J"})
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

bool is_utf8(const char* name) {
  return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

// The direction is the state kept behind the interface's pointer: nothing to free.
Direction both[] = {to_utf8, from_utf8};

}  // namespace

Converter::Converter(const char* to, const char* from) : cd_(nullptr) {
  if (is_utf8(to) && is_cp932(from)) cd_ = &both[0];
  if (is_cp932(to) && is_utf8(from)) cd_ = &both[1];
}

Converter::~Converter() = default;

Converter::Result Converter::convert(std::string_view in, std::string& out) const {
  out.clear();
  if (cd_ == nullptr) return Result::invalid;
  return *static_cast<const Direction*>(cd_) == to_utf8 ? cp932::to_utf8(in, out)
                                                        : cp932::from_utf8(in, out);
}

}  // namespace host
