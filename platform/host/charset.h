// Character set conversion and the choice of the terminal's character set. Each host has its
// own conversion (iconv on POSIX, the system's code pages on Windows) behind this interface.
#pragma once

#include <string>
#include <string_view>

namespace host {

class Converter {
 public:
  enum class Result { done, incomplete, invalid };

  Converter(const char* to, const char* from);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool usable() const { return cd_ != nullptr; }
  // The whole of `in` converted into `out`; `incomplete` when it ends inside a character.
  Result convert(std::string_view in, std::string& out) const;

 private:
  void* cd_;  // the host's conversion state; null when the pair is not supported
};

// The character set for the terminal: the locale's when it can show the utility's Japanese
// texts, otherwise UTF-8, whatever the locale says (C and POSIX included).
std::string terminal_charset();
std::string charset_for(const char* codeset);

// True when every terminal draws the character two columns wide; a character that some draw in
// one column (the East Asian ambiguous ones) is not.
bool surely_wide(char32_t c);

}  // namespace host
