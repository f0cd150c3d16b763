#include "platform/host/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <wchar.h>
#ifdef __APPLE__
#include <xlocale.h>  // locale_t and the *_l calls, which macOS keeps out of <locale.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef MINUETA_CP932_BUILT_IN
#include <strings.h>

#include "platform/host/cp932_table.h"
#endif

namespace host {

namespace {

#ifdef MINUETA_CP932_BUILT_IN
// musl's iconv writes '*' for a character the target lacks and only counts it: that is a failure.
constexpr bool STAND_INS_FAIL = true;
#else
constexpr bool STAND_INS_FAIL = false;
#endif

Converter::Result iconv_convert(iconv_t cd, std::string_view in, std::string& out) {
  out.clear();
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
      return errno == EINVAL ? Converter::Result::incomplete : Converter::Result::invalid;
    if (STAND_INS_FAIL && r != static_cast<size_t>(-1) && r > 0) return Converter::Result::invalid;
  }
  return Converter::Result::done;
}

iconv_t open_iconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

#ifndef MINUETA_CP932_BUILT_IN

}  // namespace

Converter::Converter(const char* to, const char* from) : cd_(open_iconv(to, from)) {}

Converter::~Converter() {
  if (cd_ != nullptr) iconv_close(static_cast<iconv_t>(cd_));
}

Converter::Result Converter::convert(std::string_view in, std::string& out) const {
  out.clear();
  if (cd_ == nullptr) return Result::invalid;
  return iconv_convert(static_cast<iconv_t>(cd_), in, out);
}

#else

// The C library's iconv has no CP932 (musl's has only plain Shift JIS): CP932 goes through the
// built-in table, and another charset on the far side through UTF-8.
bool is_cp932(const char* name) {
  for (const char* n : {"CP932", "MS932", "WINDOWS-31J"})
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

bool is_utf8(const char* name) {
  return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

// What a Converter holds: the table's step, if CP932 is on one side, and iconv's for the rest.
struct Chain {
  enum class Table { none, to_cp932, from_cp932 } table;
  iconv_t other;  // to or from UTF-8 when the table is used; null when the far side is UTF-8
};

}  // namespace

Converter::Converter(const char* to, const char* from) : cd_(nullptr) {
  using Table = Chain::Table;
  Table table = is_cp932(to) == is_cp932(from) ? Table::none
                : is_cp932(to)                 ? Table::to_cp932
                                               : Table::from_cp932;
  iconv_t other = nullptr;
  if (table == Table::none)
    other = open_iconv(to, from);
  else if (table == Table::to_cp932 && !is_utf8(from))
    other = open_iconv("UTF-8", from);
  else if (table == Table::from_cp932 && !is_utf8(to))
    other = open_iconv(to, "UTF-8");
  else
    cd_ = new Chain{table, nullptr};
  if (other != nullptr) cd_ = new Chain{table, other};
}

Converter::~Converter() {
  auto* chain = static_cast<Chain*>(cd_);
  if (chain != nullptr && chain->other != nullptr) iconv_close(chain->other);
  delete chain;
}

Converter::Result Converter::convert(std::string_view in, std::string& out) const {
  out.clear();
  auto* chain = static_cast<Chain*>(cd_);
  if (chain == nullptr) return Result::invalid;
  switch (chain->table) {
    case Chain::Table::none:
      return iconv_convert(chain->other, in, out);
    case Chain::Table::to_cp932:
      if (chain->other == nullptr) return cp932::from_utf8(in, out);
      break;
    case Chain::Table::from_cp932:
      if (chain->other == nullptr) return cp932::to_utf8(in, out);
      break;
  }
  // Through UTF-8: what the first step converted goes on. A failure of the second step comes
  // earlier in the input than where the first step stopped, so it is the result when there is one.
  bool to_cp932 = chain->table == Chain::Table::to_cp932;
  std::string utf8;
  Result first = to_cp932 ? iconv_convert(chain->other, in, utf8) : cp932::to_utf8(in, utf8);
  Result second = to_cp932 ? cp932::from_utf8(utf8, out) : iconv_convert(chain->other, utf8, out);
  return second != Result::done ? second : first;
}

#endif

namespace {

// The codeset in the name of the locale that LC_CTYPE takes (language_territory.codeset@modifier),
// or empty. Some C libraries (musl) answer UTF-8 for every locale but C and POSIX, so the name is
// all that tells an EUC-JP or Shift JIS locale there.
std::string codeset_in_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* name = getenv(variable);
    if (name == nullptr || *name == '\0') continue;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return "";
    return std::string(dot + 1, std::strcspn(dot + 1, "@"));
  }
  return "";
}

bool names_utf8(const std::string& codeset) {
  std::string letters;
  for (char c : codeset)
    if (c != '-' && c != '_') letters += static_cast<char>(c | 0x20);
  return letters == "utf8";
}

}  // namespace

namespace {

// The codeset of the user's LC_CTYPE locale, from its name where the C library answers UTF-8
// for every locale; empty when the locale cannot be had.
std::string locale_codeset() {
  locale_t user = newlocale(LC_CTYPE_MASK, "", nullptr);
  if (user == nullptr) return "";
  std::string codeset = nl_langinfo_l(CODESET, user);
  freelocale(user);
  std::string named = codeset_in_locale_name();
  if (codeset == "UTF-8" && !named.empty() && !names_utf8(named)) codeset = named;
  return codeset;
}

}  // namespace

std::string terminal_charset() { return charset_for(locale_codeset().c_str()); }

std::string japanese_charset() {
  std::string codeset = locale_codeset();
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
