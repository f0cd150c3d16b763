// Build step: copies a UTF-8 C++ source with the contents of its narrow string and character
// literals turned into CP932 bytes, written as escapes. The utility's texts then reach the PC-98
// console as Shift JIS whichever compiler builds them (clang has no execution character set
// option).
//
//   cp932_literals INPUT OUTPUT
//   cp932_literals --check-headers HEADER...
//
// Everything outside narrow literals is copied as it stands: comments, numbers with digit
// separators, and literals with an encoding prefix (u8, u, U, L), which keep their own
// encoding. A narrow raw string becomes an ordinary literal of the same bytes, split with line
// splices so that every line keeps its number; a #line directive keeps diagnostics pointing at
// INPUT.
//
// Headers are not converted: the tests include them as they are. --check-headers fails, naming
// the file and line, for each narrow literal in them that is not plain ASCII.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/charset.h"

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters, digits, _ and the bytes of UTF-8 sequences, which only identifiers may hold.
bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A piece of the source: code copied as it stands, or a narrow literal to convert.
struct Piece {
  enum Kind { code, literal, raw_literal } kind;
  std::string_view text;  // a literal's text between its quotes; a raw one's between ( and )
  char quote = 0;
  int line = 0;  // of the literal's opening quote
};

// The end of an ordinary literal's text that starts at `i` (after the opening quote): the
// closing quote, or the end of the line for a quote that is never closed.
size_t literal_end(std::string_view src, size_t i, char quote) {
  while (i < src.size() && src[i] != quote && src[i] != '\n') {
    if (src[i] == '\\' && i + 1 < src.size()) {
      i += src.compare(i + 1, 2, "\r\n") == 0 ? 3 : 2;  // an escape, or a line splice
    } else {
      ++i;
    }
  }
  return i;
}

// Splits a source the way the compiler's tokenizer does, as far as literals are concerned.
std::vector<Piece> split(std::string_view src) {
  std::vector<Piece> pieces;
  size_t n = src.size(), i = 0, code_from = 0, counted = 0;
  int line = 1;
  auto line_at = [&](size_t at) {
    for (; counted < at; ++counted)
      if (src[counted] == '\n') ++line;
    return line;
  };
  auto take = [&](Piece::Kind kind, size_t from, size_t to, char quote, size_t resume) {
    if (code_from < i) pieces.push_back({Piece::code, src.substr(code_from, i - code_from)});
    pieces.push_back({kind, src.substr(from, to - from), quote, line_at(i)});
    i = code_from = resume;
  };
  while (i < n) {
    char c = src[i];
    char next = i + 1 < n ? src[i + 1] : '\0';
    if (c == '/' && next == '/') {
      // To the end of the line, and on past any line splice.
      while (true) {
        size_t end = src.find('\n', i);
        if (end == std::string_view::npos) {
          i = n;
          break;
        }
        i = end;
        size_t before = src[end - 1] == '\r' ? end - 1 : end;
        if (src[before - 1] != '\\') break;
        ++i;
      }
    } else if (c == '/' && next == '*') {
      size_t end = src.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (is_identifier_char(c) && !is_digit(c)) {
      size_t j = i;
      while (j < n && is_identifier_char(src[j])) ++j;
      std::string_view word = src.substr(i, j - i);
      char quote = j < n ? src[j] : '\0';
      bool raw = word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
      bool prefixed = word == "u8" || word == "u" || word == "U" || word == "L";
      if (raw && quote == '"') {
        // R"delimiter( ... )delimiter"
        size_t open = src.find('(', j + 1);
        std::string_view delimiter =
            open == std::string_view::npos ? "" : src.substr(j + 1, open - j - 1);
        bool valid = open != std::string_view::npos && delimiter.size() <= 16 &&
                     delimiter.find_first_of(" ()\\\t\v\f\r\n\"") == std::string_view::npos;
        std::string end_mark = ")";
        end_mark.append(delimiter).push_back('"');
        size_t close = valid ? src.find(end_mark, open + 1) : std::string_view::npos;
        if (close == std::string_view::npos) {
          i = j;  // not a raw string after all; the compiler will say so
        } else if (word == "R") {
          take(Piece::raw_literal, open + 1, close, '"', close + delimiter.size() + 2);
        } else {
          i = close + delimiter.size() + 2;
        }
      } else if (prefixed && (quote == '"' || quote == '\'')) {
        size_t end = literal_end(src, j + 1, quote);
        i = end < n && src[end] == quote ? end + 1 : end;
      } else {
        i = j;
      }
    } else if (is_digit(c) || (c == '.' && is_digit(next))) {
      // A number: digits, letters, dots, signs after an exponent, and digit separators.
      ++i;
      while (i < n) {
        char d = src[i], after = i + 1 < n ? src[i + 1] : '\0';
        if ((d == 'e' || d == 'E' || d == 'p' || d == 'P') && (after == '+' || after == '-'))
          i += 2;
        else if (d == '\'' && is_identifier_char(after))
          i += 2;
        else if (is_identifier_char(d) || d == '.')
          ++i;
        else
          break;
      }
    } else if (c == '"' || c == '\'') {
      size_t end = literal_end(src, i + 1, c);
      if (end < n && src[end] == c)
        take(Piece::literal, i + 1, end, c, end + 1);
      else
        i = end;  // a quote never closed on its line stays as it is
    } else {
      ++i;
    }
  }
  if (code_from < n) pieces.push_back({Piece::code, src.substr(code_from)});
  return pieces;
}

// CP932 bytes of a run of literal text that holds no escape of its own.
std::string to_cp932(const host::Converter& cd, const std::string& utf8) {
  std::string out;
  if (cd.convert(utf8, out) != host::Converter::Result::done)
    throw std::runtime_error("a literal holds a character that CP932 does not have: " + utf8);
  return out;
}

// Writes bytes inside a literal: printable ASCII as it is, the rest as \x escapes. A hex digit
// right after a \x escape is escaped too, or it would lengthen the escape before it.
void emit(std::string& out, const std::string& bytes, bool& after_hex) {
  static const char* hex = "0123456789abcdef";
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    bool plain = b >= 0x20 && b < 0x7F && ch != '\\' && ch != '"' && ch != '\'' &&
                 !(after_hex && is_hex_digit(ch));
    if (plain) {
      out += ch;
      after_hex = false;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      after_hex = true;
    }
  }
}

// An ordinary literal's text: its own escapes kept, the text between them converted.
void convert_literal(std::string& out, std::string_view src, const host::Converter& cd) {
  std::string text;
  bool after_hex = false;
  size_t i = 0, n = src.size();
  while (i < n) {
    if (src[i] != '\\' || i + 1 == n) {
      text += src[i++];
      continue;
    }
    emit(out, to_cp932(cd, text), after_hex);
    text.clear();
    size_t start = i;
    char kind = src[i + 1];
    i += 2;
    if (kind == '\n' || (kind == '\r' && i < n && src[i] == '\n')) {
      // A line splice joins the text around it: whatever escape came before goes on.
      if (kind == '\r') ++i;
      out.append(src, start, i - start);
      continue;
    }
    if (kind == 'x') {
      while (i < n && is_hex_digit(src[i])) ++i;
    } else if (is_octal_digit(kind)) {
      for (int more = 0; more < 2 && i < n && is_octal_digit(src[i]); ++more) ++i;
    }
    out.append(src, start, i - start);
    after_hex = kind == 'x';
  }
  emit(out, to_cp932(cd, text), after_hex);
}

// A raw string's text as the bytes of an ordinary literal. Each of its line breaks becomes \x0a
// and a line splice, so the lines after it keep their numbers.
void convert_raw(std::string& out, std::string_view src, const host::Converter& cd) {
  bool after_hex = false;
  size_t i = 0;
  while (i <= src.size()) {
    size_t end = src.find('\n', i);
    bool last = end == std::string_view::npos;
    std::string_view line = src.substr(i, last ? std::string_view::npos : end - i);
    bool crlf = !last && !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    emit(out, to_cp932(cd, std::string(line)), after_hex);
    if (last) break;
    emit(out, "\n", after_hex);
    out += crlf ? "\\\r\n" : "\\\n";
    i = end + 1;
  }
}

std::string convert(const std::string& src, const host::Converter& cd) {
  std::string out;
  for (const Piece& p : split(src)) {
    if (p.kind == Piece::code) {
      out.append(p.text);
      continue;
    }
    out += p.quote;
    if (p.kind == Piece::literal)
      convert_literal(out, p.text, cd);
    else
      convert_raw(out, p.text, cd);
    out += p.quote;
  }
  return out;
}

bool read_source(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cp932_literals: cannot read " << path << "\n";
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Each narrow literal of a header that is not plain ASCII, named by file and line.
int check_headers(int count, char** paths) {
  int found = 0;
  for (int k = 0; k < count; ++k) {
    std::string src;
    if (!read_source(paths[k], src)) return 1;
    for (const Piece& p : split(src)) {
      if (p.kind == Piece::code) continue;
      for (char ch : p.text) {
        if (static_cast<unsigned char>(ch) < 0x80) continue;
        std::cerr << paths[k] << ":" << p.line
                  << ": error: a literal outside ASCII in a header would stay UTF-8; only the "
                     ".cpp files get their texts in CP932, so move it into one\n";
        ++found;
        break;
      }
    }
  }
  return found == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--check-headers")
    return check_headers(argc - 2, argv + 2);
  if (argc != 3) {
    std::cerr << "usage: cp932_literals INPUT OUTPUT\n"
                 "       cp932_literals --check-headers HEADER...\n";
    return 2;
  }
  std::string src;
  if (!read_source(argv[1], src)) return 1;
  host::Converter cd("CP932", "UTF-8");
  if (!cd.usable()) {
    std::cerr << "cp932_literals: this system's iconv has no CP932\n";
    return 1;
  }
  std::string result;
  try {
    result = convert(src, cd);
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "#line 1 \"" << argv[1] << "\"\n" << result;
  return out ? 0 : 1;
}
