// Build step: copies a UTF-8 C++ source with the contents of its string and character literals
// turned into CP932 bytes, written as escapes. The utility's texts then reach the PC-98 console
// as Shift JIS whichever compiler builds them (clang has no execution character set option).
//
//   cp932_literals INPUT OUTPUT
//
// Everything outside literals is copied as it stands; a #line directive keeps diagnostics
// pointing at INPUT.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/host/charset.h"

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// CP932 bytes of a run of literal text that holds no escape of its own.
std::string to_cp932(const host::Converter& cd, const std::string& utf8) {
  std::string out;
  if (cd.convert(utf8, out) != host::Converter::Result::done)
    throw std::runtime_error("a literal holds a character that CP932 does not have: " + utf8);
  return out;
}

// Writes bytes inside a literal: printable ASCII as it is, the rest as \x escapes. A hex digit
// right after an escape is escaped too, or it would lengthen the escape before it.
void emit(std::string& out, const std::string& bytes, bool& after_escape) {
  static const char* hex = "0123456789abcdef";
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    bool plain = b >= 0x20 && b < 0x7F && ch != '\\' && ch != '"' && ch != '\'' &&
                 !(after_escape && is_hex_digit(ch));
    if (plain) {
      out += ch;
      after_escape = false;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      after_escape = true;
    }
  }
}

std::string convert(const std::string& src, const host::Converter& cd) {
  std::string out;
  size_t i = 0, n = src.size();
  while (i < n) {
    char c = src[i];
    if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      size_t end = src.find('\n', i);
      end = end == std::string::npos ? n : end;
      out.append(src, i, end - i);
      i = end;
    } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      size_t end = src.find("*/", i + 2);
      end = end == std::string::npos ? n : end + 2;
      out.append(src, i, end - i);
      i = end;
    } else if (c == '"' || c == '\'') {
      // A literal: its own escapes are kept, the text between them converted.
      out += c;
      ++i;
      std::string text;
      bool after_escape = false;
      while (i < n && src[i] != c) {
        if (src[i] == '\\' && i + 1 < n) {
          emit(out, to_cp932(cd, text), after_escape);
          text.clear();
          size_t start = i;
          i += 2;
          if (src[start + 1] == 'x')
            while (i < n && is_hex_digit(src[i])) ++i;
          out.append(src, start, i - start);
          after_escape = src[start + 1] == 'x' || (src[start + 1] >= '0' && src[start + 1] <= '7');
        } else {
          text += src[i++];
        }
      }
      emit(out, to_cp932(cd, text), after_escape);
      if (i < n) out += src[i++];
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: cp932_literals INPUT OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cp932_literals: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  host::Converter cd("CP932", "UTF-8");
  if (!cd.usable()) {
    std::cerr << "cp932_literals: this system's iconv has no CP932\n";
    return 1;
  }
  std::string result;
  try {
    result = convert(buffer.str(), cd);
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "#line 1 \"" << argv[1] << "\"\n" << result;
  return out ? 0 : 1;
}
