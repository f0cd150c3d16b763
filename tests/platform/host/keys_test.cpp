/*
 * Feeds a terminal's input bytes to host::KeyDecoder and compares the keys popped from it with the
 * PC-98 bytes expected. One table of cases is run twice, with each input whole and with it cut in
 * two at every inner byte, so a new case is tested both ways. Those runs feed, call timeout to
 * settle whatever still waits for more bytes, and then drain. The remaining tests cover a lone
 * Esc, EUC-JP input and the choice of charset.
 */
#include "platform/host/keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host/charset.h"
#include "tests/support/cp932.h"

namespace {

using host::KeyDecoder;

// Keys written as their bytes, one string a key.
std::vector<std::string> drain(KeyDecoder& d) {
  std::vector<std::string> keys;
  while (!d.empty()) {
    host::Key k = d.pop();
    // Built from the size, one string for each pop, so a two-byte key that came out as two keys
    // would not compare equal.
    keys.emplace_back(reinterpret_cast<const char*>(k.bytes), k.size);
  }
  return keys;
}

struct Case {
  const char* name;
  std::string host;
  std::vector<std::string> keys;
};

const Case CASES[] = {
    {"plain keys", "1a ", {"1", "a", " "}},
    {"Enter is CR", "\r", {"\r"}},
    {"Backspace as DEL or BS", "\x7f\b", {"\b", "\b"}},
    {"arrows, both forms",
     "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA",
     {"\x0b", "\x0a", "\x0c", "\x08", "\x0b"}},
    {"F1 to F4, both forms", "\x1bOP\x1bOQ\x1b[13~\x1b[14~", {"\x1bS", "\x1bT", "\x1bU", "\x1bV"}},
    {"F5 to F10",
     "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
     {"\x1bW",
      "\x1b"
      "E",
      "\x1bJ", "\x1bP", "\x1bQ", "\x1bZ"}},
    {"other host sequences are swallowed whole", "\x1b[1;5A\x1b[5~\x1b[200~x", {"\x0b", "x"}},
    {"Esc then an ordinary key", "\x1bx", {"\x1b", "x"}},
    {"a Japanese character becomes its CP932 bytes", "ア¥", {cp932("ア"), "\\"}},
    {"half-width katakana is one byte", "ｱ", {"\xb1"}},
    {"a character CP932 lacks types nothing", "😀1", {"1"}},
    {"a broken character is dropped",
     "\xe3\x82"
     "1",
     {"1"}},
    {"Ctrl-C is a key", "\x03", {"\x03"}},
};

TEST(KeyDecoder, HostBytesBecomePc98Keys) {
  for (const Case& c : CASES) {
    KeyDecoder d;
    d.feed(c.host.data(), c.host.size());
    d.timeout();
    EXPECT_EQ(drain(d), c.keys) << c.name;
  }
}

TEST(KeyDecoder, SequencesSplitAtAnyByteGiveTheSameKeys) {
  for (const Case& c : CASES) {
    // Both parts are never empty, and a one-byte input has no cut to try. No timeout comes between
    // the feeds: ESC [ A cut at 1 leaves a lone Esc that must be held until [A arrives.
    for (size_t cut = 1; cut < c.host.size(); ++cut) {
      KeyDecoder d;
      d.feed(c.host.data(), cut);
      d.feed(c.host.data() + cut, c.host.size() - cut);
      d.timeout();
      EXPECT_EQ(drain(d), c.keys) << c.name << ", cut at " << cut;
    }
  }
}

TEST(KeyDecoder, ALoneEscWaitsForTheTimeout) {
  KeyDecoder d;
  d.feed("\x1b", 1);
  EXPECT_TRUE(d.empty());
  EXPECT_TRUE(d.pending());
  d.timeout();
  EXPECT_EQ(drain(d), std::vector<std::string>{"\x1b"});
}

}  // namespace

namespace {

TEST(KeyDecoder, ATerminalInEucJpTypesTheSameKeys) {
  KeyDecoder d("EUC-JP");
  std::string typed =
      "\xA5\xA2\x8E\xB1"
      "1";  // ア, half-width ｱ, 1
  d.feed(typed.data(), typed.size());
  // Drained without a timeout: complete characters must not wait for one.
  EXPECT_EQ(drain(d), (std::vector<std::string>{cp932("ア"), "\xB1", "1"}));
}

TEST(TerminalCharset, TheLocalesOwnOnlyWhereItHasTheTexts) {
  EXPECT_EQ(host::charset_for("UTF-8"), "UTF-8");
  EXPECT_EQ(host::charset_for("EUC-JP"), "EUC-JP");
  EXPECT_EQ(host::charset_for("ANSI_X3.4-1968"), "UTF-8") << "the C locale";
  EXPECT_EQ(host::charset_for("ISO-8859-1"), "UTF-8");
  EXPECT_EQ(host::charset_for(""), "UTF-8");
}

}  // namespace
