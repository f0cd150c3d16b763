#include "platform/host/charset.h"

namespace host {

std::string charset_for(const char* codeset) {
  // A few characters of the menu screen, in CP932: the charset must have them all.
  static const char probe[] = "\x81\xa6\x83\x81\x83\x6a\x83\x85\x81\x5b\x8f\x8a\x8e\x9d\x8b\xe0";
  if (codeset == nullptr || *codeset == '\0') return "UTF-8";
  Converter to_codeset(codeset, "CP932");
  std::string shown;
  if (to_codeset.usable() && to_codeset.convert(probe, shown) == Converter::Result::done)
    return codeset;
  return "UTF-8";
}

}  // namespace host
