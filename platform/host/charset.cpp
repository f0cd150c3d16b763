/*
 * Converts text between charsets through iconv and picks the terminal's charset. The user's locale
 * names a codeset, a trial conversion tests it, and UTF-8 is the answer when any step fails. A
 * converter that did not open reports invalid for every input.
 */
#include "platform/host/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>

namespace host {

Converter::Converter(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  cd_ = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

Converter::~Converter() {
  if (cd_ != nullptr) iconv_close(static_cast<iconv_t>(cd_));
}

Converter::Result Converter::convert(std::string_view in, std::string& out) const {
  out.clear();
  if (cd_ == nullptr) return Result::invalid;
  auto cd = static_cast<iconv_t>(cd_);
  // Back to the initial shift state, so an earlier call that stopped midway cannot affect this
  // one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string input(in);
  char* inp = input.data();
  size_t inleft = input.size();
  char buffer[64];
  while (inleft > 0) {
    char* outp = buffer;
    size_t outleft = sizeof buffer;
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    out.append(buffer, outp);
    // E2BIG only means the 64-byte buffer filled: inp has advanced, and the loop converts the
    // rest. On other errors, out keeps what was converted before the stop.
    if (r == static_cast<size_t>(-1) && errno != E2BIG)
      return errno == EINVAL ? Result::incomplete : Result::invalid;
  }
  return Result::done;
}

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

std::string terminal_charset() {
  locale_t user = newlocale(LC_CTYPE_MASK, "", nullptr);
  if (user == nullptr) return "UTF-8";
  // The name may belong to the locale object, so it is copied into a string before freelocale.
  std::string charset = charset_for(nl_langinfo_l(CODESET, user));
  freelocale(user);
  return charset;
}

}  // namespace host
