// The POSIX host's conversion as the static Linux binaries build it: CP932 through the built-in
// table, a terminal's other charset through iconv from UTF-8. Built here against glibc, it must
// answer as glibc's iconv does when it converts CP932 itself; iconv is called directly.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/host/charset.h"
#include "tests/support/iconv_answer.h"

namespace {

Answer by_host(const host::Converter& c, const std::string& in) {
  Answer a{Result::done, ""};
  a.result = c.convert(in, a.out);
  return a;
}

// Every code of a double-byte charset's lead and trail ranges, and each single byte.
template <typename Each>
void every_code(unsigned lead_from, unsigned lead_to, unsigned trail_from, unsigned trail_to,
                Each each) {
  for (unsigned b = 0; b < 0x100; ++b) each(std::string(1, static_cast<char>(b)));
  for (unsigned lead = lead_from; lead <= lead_to; ++lead)
    for (unsigned trail = trail_from; trail <= trail_to; ++trail)
      each(std::string{static_cast<char>(lead), static_cast<char>(trail)});
}

// The screen on an EUC-JP or Shift JIS terminal, and the keys typed there, for every code: the
// same answers as iconv's own CP932.
TEST(BuiltInCharset, EveryCodeToAndFromATerminalsCharsetAsIconvConvertsIt) {
  struct Pair {
    const char* to;
    const char* from;
    unsigned lead_from, lead_to, trail_from, trail_to;  // the codes of `from`
  };
  const Pair pairs[] = {
      {"EUC-JP", "CP932", 0x81, 0xFC, 0x40, 0xFC},
      {"SHIFT_JIS", "CP932", 0x81, 0xFC, 0x40, 0xFC},
      {"UTF-8", "CP932", 0x81, 0xFC, 0x40, 0xFC},
      {"CP932", "EUC-JP", 0x8E, 0xFE, 0xA1, 0xFE},
      {"CP932", "SHIFT_JIS", 0x81, 0xFC, 0x40, 0xFC},
  };
  for (const Pair& p : pairs) {
    host::Converter converter(p.to, p.from);
    ASSERT_TRUE(converter.usable()) << p.from << " to " << p.to;
    int differ = 0;
    every_code(p.lead_from, p.lead_to, p.trail_from, p.trail_to, [&](const std::string& code) {
      Answer want = Iconv(p.to, p.from).convert(code);
      Answer got = by_host(converter, code);
      if (got != want && ++differ <= 5)
        ADD_FAILURE() << p.from << " to " << p.to << ": " << Answer{Result::done, code} << " gives "
                      << got << ", iconv " << want;
    });
    EXPECT_EQ(differ, 0) << p.from << " to " << p.to;
  }
}

TEST(BuiltInCharset, ACodeCutShortIsIncompleteAndWhatCameBeforeItIsKept) {
  struct Case {
    const char* to;
    const char* from;
    std::string in;
    Answer want;
  };
  const Case cases[] = {
      {"EUC-JP", "CP932", "A\x82", {Result::incomplete, "A"}},
      {"UTF-8", "CP932", "A\x82", {Result::incomplete, "A"}},
      {"CP932", "EUC-JP", "A\xA4", {Result::incomplete, "A"}},
      {"CP932", "UTF-8", "A\xE3\x81", {Result::incomplete, "A"}},
      {"EUC-JP", "CP932", "A\x82\xA0", {Result::done, "A\xA4\xA2"}},
  };
  for (const Case& c : cases) {
    host::Converter converter(c.to, c.from);
    EXPECT_EQ(by_host(converter, c.in), c.want) << c.from << " to " << c.to;
  }
}

TEST(BuiltInCharset, PairsWithoutCP932AreIconvsAndUnknownOnesAreRefused) {
  EXPECT_TRUE(host::Converter("EUC-JP", "UTF-8").usable());
  EXPECT_FALSE(host::Converter("NO-SUCH-CHARSET", "CP932").usable());
  EXPECT_FALSE(host::Converter("CP932", "NO-SUCH-CHARSET").usable());
  EXPECT_EQ(host::charset_for("EUC-JP"), "EUC-JP");
  EXPECT_EQ(host::charset_for("ISO-8859-1"), "UTF-8") << "it lacks the screen's characters";
  EXPECT_EQ(host::charset_for("ANSI_X3.4-1968"), "UTF-8") << "the C locale";
}

}  // namespace
