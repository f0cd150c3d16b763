// Build step: asks the build machine's iconv for every CP932 code (each byte, each lead byte
// with each following byte) and every Unicode code point, and writes the answers as C++ arrays
// for platform/host/cp932_table.cpp. A host without a CP932 conversion of its own (the page's
// C library has none) then converts exactly as this machine does.
//
//   cp932_table OUTPUT
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/host/charset.h"

namespace {

constexpr char16_t NONE = 0xFFFF;  // noncharacters, which no code maps to
constexpr char16_t LEAD = 0xFFFE;

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The one code point that `utf8` holds, or NONE when it holds anything else.
char32_t only_code_point(const std::string& s) {
  if (s.empty()) return NONE;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t size = b(0) < 0x80 ? 1 : b(0) < 0xE0 ? 2 : b(0) < 0xF0 ? 3 : 4;
  if (s.size() != size) return NONE;
  if (size == 1) return b(0);
  char32_t c = b(0) & (0x7F >> size);
  for (size_t i = 1; i < size; ++i) c = c << 6 | (b(i) & 0x3F);
  return c;
}

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "cp932_table: " << why << '\n';
  std::exit(1);
}

void write_u16_array(std::ostream& out, const char* name, const std::vector<char16_t>& values) {
  out << "const char16_t " << name << "[" << values.size() << "] = {";
  for (size_t i = 0; i < values.size(); ++i) {
    out << (i % 12 == 0 ? "\n    " : " ") << "0x" << std::hex << unsigned{values[i]} << std::dec
        << ",";
  }
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: cp932_table OUTPUT");
  host::Converter decode("UTF-8", "CP932");
  host::Converter encode("CP932", "UTF-8");
  if (!decode.usable() || !encode.usable()) fail("this machine's iconv has no CP932");

  std::vector<char16_t> single(256, NONE);
  std::vector<unsigned> leads;
  std::string out;
  for (unsigned b = 0; b < 256; ++b) {
    auto r = decode.convert(std::string(1, static_cast<char>(b)), out);
    if (r == host::Converter::Result::incomplete) {
      single[b] = LEAD;
      leads.push_back(b);
    } else if (r == host::Converter::Result::done) {
      char32_t c = only_code_point(out);
      if (c >= NONE) fail("byte " + std::to_string(b) + " is not one BMP character");
      single[b] = static_cast<char16_t>(c);
    }
  }

  // Every lead byte against every following byte; the rows keep only the span of following
  // bytes that some pair uses.
  std::vector<std::vector<char16_t>> rows;
  unsigned first_trail = 256, last_trail = 0;
  for (unsigned lead : leads) {
    std::vector<char16_t> row(256, NONE);
    for (unsigned t = 0; t < 256; ++t) {
      std::string pair{static_cast<char>(lead), static_cast<char>(t)};
      if (decode.convert(pair, out) != host::Converter::Result::done) continue;
      char32_t c = only_code_point(out);
      if (c >= LEAD) fail("a pair is not one BMP character");
      row[t] = static_cast<char16_t>(c);
      first_trail = std::min(first_trail, t);
      last_trail = std::max(last_trail, t);
    }
    rows.push_back(row);
  }
  if (rows.empty() || first_trail > last_trail) fail("no two-byte codes found");

  // Every code point, for the way back: iconv picks one code where several map to a point.
  std::vector<char32_t> points;
  std::vector<char16_t> codes;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (encode.convert(utf8(c), out) != host::Converter::Result::done) continue;
    if (out.empty()) {
      codes.push_back(NONE);  // dropped, as glibc drops the tag characters
    } else if (out.size() == 1) {
      codes.push_back(static_cast<unsigned char>(out[0]));
    } else if (out.size() == 2) {
      codes.push_back(static_cast<char16_t>(static_cast<unsigned char>(out[0]) << 8 |
                                            static_cast<unsigned char>(out[1])));
    } else {
      fail("U+" + std::to_string(c) + " is more than one CP932 code");
    }
    points.push_back(c);
  }

  std::ofstream file(argv[1], std::ios::binary);
  file << "// Made by tools/cp932_table from this machine's iconv; not edited by hand.\n"
       << "namespace {\n"
       << "constexpr char16_t NONE = 0xFFFF;\n"
       << "constexpr char16_t LEAD = 0xFFFE;\n"
       << "constexpr unsigned FIRST_TRAIL = " << first_trail << ";\n"
       << "constexpr unsigned TRAILS = " << last_trail - first_trail + 1 << ";\n";
  write_u16_array(file, "single", single);
  std::vector<char16_t> row_of(256, 0);  // the row of a lead byte, counted from 1
  for (size_t i = 0; i < leads.size(); ++i) row_of[leads[i]] = static_cast<char16_t>(i + 1);
  write_u16_array(file, "row_of", row_of);
  std::vector<char16_t> pairs;
  for (auto& row : rows)
    pairs.insert(pairs.end(), row.begin() + first_trail, row.begin() + last_trail + 1);
  write_u16_array(file, "pairs", pairs);
  file << "const char32_t points[" << points.size() << "] = {";
  for (size_t i = 0; i < points.size(); ++i)
    file << (i % 10 == 0 ? "\n    " : " ") << "0x" << std::hex << unsigned{points[i]} << std::dec
         << ",";
  file << "\n};\n";
  write_u16_array(file, "codes", codes);
  file << "}  // namespace\n";
  file.close();
  if (!file) fail(std::string("cannot write ") + argv[1]);
  return 0;
}
