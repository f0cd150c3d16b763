// Character set conversion on Windows, which has no iconv: through UTF-16 with the system's own
// code pages.
#include "platform/host/charset.h"

#include <windows.h>

#include <string>

namespace host {

namespace {

constexpr UINT CP_SHIFT_JIS = 932;  // Microsoft's Shift JIS, as iconv's CP932
constexpr UINT CP_EUC_JP = 20932;

struct CodePages {
  UINT to, from;
};

bool same_name(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

UINT code_page(const char* name) {
  for (const char* n : {"UTF-8", "UTF8"})
    if (same_name(name, n)) return CP_UTF8;
  for (const char* n : {"CP932", "SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS932", "WINDOWS-31J"})
    if (same_name(name, n)) return CP_SHIFT_JIS;
  for (const char* n : {"EUC-JP", "EUCJP"})
    if (same_name(name, n)) return CP_EUC_JP;
  return 0;
}

// Bytes that a character of the code page starting with `lead` takes; 1 for a byte that starts
// none, which the conversion then refuses.
size_t character_size(UINT cp, unsigned char lead) {
  switch (cp) {
    case CP_UTF8:
      return lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    case CP_SHIFT_JIS:
      return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
    case CP_EUC_JP:
      return lead == 0x8F ? 3 : lead == 0x8E || (lead >= 0xA1 && lead <= 0xFE) ? 2 : 1;
  }
  return 1;
}

// The length of `in` without a last character that it cuts short.
size_t whole_characters(UINT cp, std::string_view in) {
  size_t at = 0;
  while (at < in.size()) {
    size_t size = character_size(cp, static_cast<unsigned char>(in[at]));
    if (at + size > in.size()) return at;
    at += size;
  }
  return in.size();
}

bool to_utf16(UINT cp, std::string_view in, std::wstring& out) {
  out.clear();
  if (in.empty()) return true;
  int size = static_cast<int>(in.size());
  int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), size, out.data(), n) == n;
}

bool from_utf16(UINT cp, const std::wstring& in, std::string& out) {
  out.clear();
  if (in.empty()) return true;
  int size = static_cast<int>(in.size());
  // A character the code page lacks must fail, not turn into a question mark or a look-alike.
  DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* used_default = cp == CP_UTF8 ? nullptr : &defaulted;
  int n = WideCharToMultiByte(cp, flags, in.data(), size, nullptr, 0, nullptr, used_default);
  if (n <= 0 || defaulted) return false;
  out.resize(static_cast<size_t>(n));
  return WideCharToMultiByte(cp, flags, in.data(), size, out.data(), n, nullptr, nullptr) == n;
}

}  // namespace

Converter::Converter(const char* to, const char* from) : cd_(nullptr) {
  CodePages pages{code_page(to), code_page(from)};
  if (pages.to != 0 && pages.from != 0 && IsValidCodePage(pages.to) && IsValidCodePage(pages.from))
    cd_ = new CodePages(pages);
}

Converter::~Converter() { delete static_cast<CodePages*>(cd_); }

Converter::Result Converter::convert(std::string_view in, std::string& out) const {
  out.clear();
  if (cd_ == nullptr) return Result::invalid;
  const CodePages& pages = *static_cast<const CodePages*>(cd_);
  size_t whole = whole_characters(pages.from, in);
  std::wstring utf16;
  if (!to_utf16(pages.from, in.substr(0, whole), utf16) || !from_utf16(pages.to, utf16, out))
    return Result::invalid;
  return whole < in.size() ? Result::incomplete : Result::done;
}

// East Asian Wide and Fullwidth in the Basic Multilingual Plane: every terminal draws these in
// two columns. Ambiguous characters (Greek, box drawing, circled digits) are not among them.
bool surely_wide(char32_t c) {
  static constexpr char32_t WIDE[][2] = {
      {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3041, 0x33FF},
      {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}};
  for (const auto& range : WIDE)
    if (c >= range[0] && c <= range[1]) return true;
  return false;
}

// The console is switched to UTF-8 for the run, and keys arrive as UTF-16 made UTF-8.
std::string terminal_charset() { return "UTF-8"; }

}  // namespace host

namespace host {

// Windows's console shows any language once switched to UTF-8.
std::string japanese_charset() { return "UTF-8"; }

}  // namespace host
