#include "platform/dos/printable.h"

#include <gtest/gtest.h>

namespace {

TEST(Printable, ANameIsShownAsTypedExceptWhatWouldActOnTheTerminal) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {R"(C:\pc98\game.hdm)", R"(C:\pc98\game.hdm)"},
      {R"(\\?\C:\pc98\viorana)", R"(\\?\C:\pc98\viorana)"},
      {R"(a\x41)", R"(a\x41)"},  // a name that looks like an escape is still the name
      {"/home/p/ヴィオラナ/game.d88", "/home/p/ヴィオラナ/game.d88"},
      {"\xF0\x9F\x8E\xAE.hdm", "\xF0\x9F\x8E\xAE.hdm"},  // four bytes, an emoji
      {"\xC2\xA0~ end", "\xC2\xA0~ end"},                // the first character past C1
      {"tab\there", R"(tab\x09here)"},
      {"\x1b[2J", R"(\x1b[2J)"},
      {"del\x7f", R"(del\x7f)"},
      {"csi\xC2\x9B"
       "2J",
       R"(csi\xc2\x9b2J)"},  // a C1 control as UTF-8
      {"nel\xC2\x85", R"(nel\xc2\x85)"},
      {"latin1 \xE9t\xE9", R"(latin1 \xe9t\xe9)"},  // not UTF-8
      {"cut \xE3\x82", R"(cut \xe3\x82)"},          // a character cut short at the end
      {"cut \xE3\x82x", R"(cut \xe3\x82x)"},        // and in the middle
      {"overlong \xC0\xAF", R"(overlong \xc0\xaf)"},
      {"overlong csi \xE0\x82\x9B", R"(overlong csi \xe0\x82\x9b)"},  // U+009B in three bytes
      {"overlong \xF0\x88\x88\x88", R"(overlong \xf0\x88\x88\x88)"},
      {"surrogate \xED\xA0\x80", R"(surrogate \xed\xa0\x80)"},
      {"past U+10FFFF \xF4\x90\x80\x80", R"(past U+10FFFF \xf4\x90\x80\x80)"},
      {"the last \xF4\x8F\xBF\xBF \xED\x9F\xBF \xE0\xA0\x80",
       "the last \xF4\x8F\xBF\xBF \xED\x9F\xBF \xE0\xA0\x80"},  // and the first forms allowed
      {"sjis \x83\x7E", R"(sjis \x83~)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::printable(c.name.c_str()), c.shown) << c.shown;
}

// A line for standard error is broken at the last blank that keeps its words within 79 columns;
// a quoted name is never broken and counts for nothing, and a word longer than the width stays.
TEST(FitLine, WordsWithin79ColumnsNamesWhole) {
  const std::string words70(70, 'w');
  std::string kana35;
  for (int i = 0; i < 35; ++i) kana35 += "ア";
  const std::string path = "/home/p/My Games/ヴィオラナ disk/" + std::string(60, 'd') + ".hdm";
  struct Case {
    std::string line, fitted;
  };
  const Case cases[] = {
      {"", "\n"},
      {std::string(79, 'x'), std::string(79, 'x') + "\n"},
      {words70 + " 123456789", words70 + "\n123456789\n"},
      {words70 + " 12345678", words70 + " 12345678\n"},
      {words70 + " a b c d e f g h", words70 + " a b c d\ne f g h\n"},
      {std::string(100, 'x') + " y", std::string(100, 'x') + "\ny\n"},
      // The name is not counted: these fixed words fit, and nothing is broken.
      {"minueta: drive B: cannot use '" + path + "': No such file or directory",
       "minueta: drive B: cannot use '" + path + "': No such file or directory\n"},
      // Those that do not are broken outside the name.
      {"minueta: drive B: cannot use '" + path + "': " + words70,
       "minueta: drive B: cannot use '" + path + "':\n" + words70 + "\n"},
      // An apostrophe inside a word opens no quote.
      {"minueta: option '--help' doesn't allow an argument " + words70,
       "minueta: option '--help' doesn't allow an argument\n" + words70 + "\n"},
      // A full-width character takes two columns: 35 of them and a blank are 71.
      {kana35 + " " + std::string(8, 'x'), kana35 + " " + std::string(8, 'x') + "\n"},
      {kana35 + " " + std::string(9, 'x'), kana35 + "\n" + std::string(9, 'x') + "\n"},
      // Lines of their own (the usage's) are fitted each alone, never joined or broken.
      {"usage: a\n       b c\n       d", "usage: a\n       b c\n       d\n"},
      {words70 + "\n" + words70, words70 + "\n" + words70 + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::fit_line(c.line), c.fitted) << c.line;
}

}  // namespace
