#include "platform/host/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <wchar.h>
#ifdef __APPLE__
#include <xlocale.h>  // locale_t and the *_l calls, which macOS keeps out of <locale.h>
#endif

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
    if (r == static_cast<size_t>(-1) && errno != E2BIG)
      return errno == EINVAL ? Result::incomplete : Result::invalid;
  }
  return Result::done;
}

std::string terminal_charset() {
  locale_t user = newlocale(LC_CTYPE_MASK, "", nullptr);
  if (user == nullptr) return "UTF-8";
  std::string charset = charset_for(nl_langinfo_l(CODESET, user));
  freelocale(user);
  return charset;
}

std::string japanese_charset() {
  locale_t user = newlocale(LC_CTYPE_MASK, "", nullptr);
  if (user == nullptr) return "";
  std::string codeset = nl_langinfo_l(CODESET, user);
  freelocale(user);
  // The terminal's character set is the locale's only when it can show Japanese.
  return !codeset.empty() && charset_for(codeset.c_str()) == codeset ? codeset : "";
}

bool surely_wide(char32_t c) {
  // wcwidth answers for the C library's own table; only a UTF-8 locale makes it know CJK.
  static locale_t utf8 = [] {
    locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return loc != nullptr ? loc : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
  }();
  if (utf8 == nullptr) return false;
  locale_t old = uselocale(utf8);
  bool wide = wcwidth(static_cast<wchar_t>(c)) == 2;
  uselocale(old);
  return wide;
}

}  // namespace host
