#include "platform/host/messages.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/host/charset.h"

// The Japanese catalogue, compiled from po/ja.po at build time.
extern const unsigned char MINUETA_JA_MO[];
extern const size_t MINUETA_JA_MO_SIZE;

namespace host {

namespace {

struct Chosen {
  bool decided = false;
  bool japanese = false;
  std::unique_ptr<Converter> to_user;  // null when the user's lines are UTF-8
};
Chosen chosen;

// The language of a locale or LANGUAGE entry: "ja_JP.UTF-8" and "ja" are both "ja".
std::string language_part(const char* name) {
  std::string s = name;
  return s.substr(0, s.find_first_of("_.@"));
}

bool is_set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::string language_of(const char* language, const char* lc_all, const char* lc_messages,
                        const char* lang) {
  const char* locale = is_set(lc_all) ? lc_all : is_set(lc_messages) ? lc_messages : lang;
  // The C locale means untranslated, whatever LANGUAGE says.
  if (!is_set(locale)) return "";
  std::string name = language_part(locale);
  if (name == "C" || name == "POSIX") return "";
  if (!is_set(language)) return name == "ja" || name == "en" ? name : "";
  std::string list = language;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = language_part(list.substr(start, end - start).c_str());
    // English is written in the code: it is there as surely as the Japanese catalogue.
    if (entry == "ja" || entry == "en") return entry;
    start = end + 1;
  }
  return "";
}

const char* look_up(const unsigned char* mo, size_t size, const char* english) {
  if (size < 28 || *english == '\0') return nullptr;  // "" is the catalogue's header
  bool little = mo[0] == 0xDE && mo[1] == 0x12 && mo[2] == 0x04 && mo[3] == 0x95;
  bool big = mo[0] == 0x95 && mo[1] == 0x04 && mo[2] == 0x12 && mo[3] == 0xDE;
  if (!little && !big) return nullptr;
  auto word = [&](size_t at) -> uint32_t {
    if (at > size - 4) return 0;
    const unsigned char* p = mo + at;
    return little ? p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24
                  : uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
  };
  // A string of the table at `table`, entry `i`: null unless it lies whole in the file.
  auto string_at = [&](uint32_t table, uint32_t i) -> const char* {
    size_t entry = size_t{table} + size_t{i} * 8;
    if (entry > size - 8) return nullptr;
    size_t length = word(entry), offset = word(entry + 4);
    if (offset >= size || length >= size - offset || mo[offset + length] != 0) return nullptr;
    return reinterpret_cast<const char*>(mo + offset);
  };
  uint32_t count = word(8), originals = word(12), translations = word(16);
  // msgfmt sorts the originals, so a binary search finds one.
  uint32_t low = 0, high = count;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    const char* original = string_at(originals, middle);
    if (original == nullptr) return nullptr;
    int order = std::strcmp(english, original);
    if (order == 0) {
      const char* translation = string_at(translations, middle);
      return translation != nullptr && *translation != '\0' ? translation : nullptr;
    }
    if (order < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return nullptr;
}

void choose_language() {
  if (chosen.decided) return;
  chosen.decided = true;
  if (user_language() != "ja") return;
  std::string charset = japanese_charset();
  if (charset.empty()) return;  // a terminal that cannot show Japanese gets English
  chosen.japanese = true;
  if (charset != "UTF-8") chosen.to_user = std::make_unique<Converter>(charset.c_str(), "UTF-8");
}

bool speaks_japanese() {
  choose_language();
  return chosen.japanese;
}

const char* tr(const char* english) {
  if (!speaks_japanese()) return english;
  const char* japanese = look_up(MINUETA_JA_MO, MINUETA_JA_MO_SIZE, english);
  return japanese != nullptr ? japanese : english;
}

std::string fill(const char* pattern, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next < args.size()) out += args[next++];
      ++p;
    } else if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && p[2] == '$' && p[3] == 's') {
      size_t n = static_cast<size_t>(p[1] - '1');
      if (n < args.size()) out += args[n];
      p += 3;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string for_user(const std::string& utf8) {
  choose_language();
  if (!chosen.to_user || !chosen.to_user->usable()) return utf8;
  std::string out;
  // A name the user's character set lacks stays as it came rather than vanish.
  if (chosen.to_user->convert(utf8, out) != Converter::Result::done) return utf8;
  return out;
}

}  // namespace host
