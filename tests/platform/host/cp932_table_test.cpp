// The built-in CP932 table against this machine's iconv, for every code both ways. The
// conversion under test is host::Converter over the table; iconv is called directly.
#include "platform/host/cp932_table.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/host/charset.h"
#include "tests/support/iconv_answer.h"

namespace {

// Formats each byte as two hex digits and a space for the failure messages. The loop variable is
// unsigned because a negative char would widen to ffffffe3 and be cut short by the four-byte
// buffer.
std::string hex(std::string_view bytes) {
  std::string s;
  char b[4];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof b, "%02x ", c);
    s += b;
  }
  return s;
}

// Puts the converter's result and its output into one Answer, so a single comparison with iconv
// covers both, including the output left by an input that is refused or unfinished.
Answer table(const host::Converter& c, std::string_view in) {
  Answer a;
  a.result = c.convert(in, a.out);
  return a;
}

// Builds the UTF-8 of one code point without checking it: surrogates and values past U+10FFFF must
// be kept out by the caller. U+3042 takes the three-byte branch: E0|03 is E3, 80|01 is 81, and the
// last line, shared by all the longer forms, adds 80|02, giving E3 81 82.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
  }
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

TEST(Cp932Table, EveryByteAndEveryPairDecodeAsIconvDecodesThem) {
  Iconv reference("UTF-8", "CP932");
  host::Converter converter("UTF-8", "CP932");
  ASSERT_TRUE(converter.usable());
  int pairs = 0;
  for (unsigned first = 0; first < 256; ++first) {
    std::string one(1, static_cast<char>(first));
    // ASSERT leaves the test at the first mismatch, where EXPECT could print thousands of them.
    ASSERT_EQ(table(converter, one), reference.convert(one)) << hex(one);
    for (unsigned second = 0; second < 256; ++second) {
      std::string two = one + static_cast<char>(second);
      Answer expected = reference.convert(two);
      ASSERT_EQ(table(converter, two), expected) << hex(two);
      // A pair followed by more text: the table must step over both bytes.
      ASSERT_EQ(table(converter, two + "A"), reference.convert(two + "A")) << hex(two);
      if (expected.result == Result::done && static_cast<unsigned char>(expected.out[0]) >= 0x80 &&
          first >= 0x80)
        ++pairs;
    }
  }
  EXPECT_GT(pairs, 7000);  // the JIS levels and the NEC and IBM rows: a table was really made
}

TEST(Cp932Table, EveryCodePointEncodesAsIconvEncodesIt) {
  Iconv reference("CP932", "UTF-8");
  host::Converter converter("CP932", "UTF-8");
  ASSERT_TRUE(converter.usable());
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no valid UTF-8 form; their byte patterns are tried as malformed input in the
    // next test.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string in = utf8(c);
    ASSERT_EQ(table(converter, in), reference.convert(in)) << "U+" << std::hex << unsigned(c);
    // Cut short by one byte, a sequence waits for the rest.
    if (in.size() > 1) {
      // The leading x gives both converters something to output before the cut, so the text ahead
      // of an unfinished sequence is compared too. U+3042 becomes x E3 81.
      std::string cut = "x";
      cut.append(in, 0, in.size() - 1);
      ASSERT_EQ(table(converter, cut), reference.convert(cut)) << "U+" << std::hex << unsigned(c);
    }
  }
}

TEST(Cp932Table, MalformedUtf8IsRefusedAsIconvRefusesIt) {
  Iconv reference("CP932", "UTF-8");
  host::Converter converter("CP932", "UTF-8");
  // Stray continuation bytes, overlong forms, surrogates, values past U+10FFFF, impossible bytes,
  // then sequences cut short or broken off by a letter. Literals are split before A and B because
  // a hex escape takes in every hex digit that follows.
  const std::vector<std::string> inputs = {
      "\x80",
      "\xbf",
      "\xc0\x80",
      "\xc1\xbf",
      "\xe0\x80\x80",
      "\xe0\x9f\xbf",
      "\xed\xa0\x80",
      "\xed\xbf\xbf",
      "\xf0\x80\x80\x80",
      "\xf0\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xf5\x80\x80\x80",
      "\xfe",
      "\xff",
      "\xe3\x81",
      "\xe3\x81"
      "A",
      "\xe3"
      "A",
      "\xc3",
      "\xe0\x80",
      "\xf0\x80",
      "\xf0\x80\x80",
      "\xe0\x9f",
      "\xf0\x8f\xbf",
      "\xf4\x90\x80",
      "\xed\xa0",
      "\xe3\x81\x82\xe3",
      "A\xe3\x81\x82"
      "B\x80",
  };
  for (const std::string& in : inputs)
    EXPECT_EQ(table(converter, in), reference.convert(in)) << hex(in);
}

TEST(Cp932Table, OnlyCp932AndUtf8AreKnown) {
  EXPECT_TRUE(host::Converter("utf-8", "shift_jis").usable());
  EXPECT_TRUE(host::Converter("CP932", "UTF8").usable());
  EXPECT_FALSE(host::Converter("EUC-JP", "CP932").usable());
  EXPECT_FALSE(host::Converter("UTF-8", "UTF-8").usable());
  // Filled beforehand so that the last check shows convert clearing the output even when it
  // refuses.
  std::string out = "left over";
  EXPECT_EQ(host::Converter("EUC-JP", "CP932").convert("A", out), Result::invalid);
  EXPECT_EQ(out, "");
}

TEST(Cp932Table, DoubleByteCharactersAreThoseCp932CodesInTwoBytes) {
  EXPECT_TRUE(host::cp932::double_byte(U'※'));  // ambiguous width elsewhere, two columns here
  EXPECT_TRUE(host::cp932::double_byte(U'１'));
  EXPECT_TRUE(host::cp932::double_byte(U'Ⅰ'));  // an NEC row
  EXPECT_FALSE(host::cp932::double_byte(U'A'));
  EXPECT_FALSE(host::cp932::double_byte(U'ｱ'));  // half-width katakana: one byte
  EXPECT_FALSE(host::cp932::double_byte(U'€'));  // no code at all
}

}  // namespace
