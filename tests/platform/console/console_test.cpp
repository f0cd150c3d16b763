/*
 * Feeds byte strings to a Console and compares the screen, cursor and modes it ends up with to
 * what is expected. The CASES table drives two tests: one writes each input whole, the other cuts
 * it in two at every inner byte, so that an escape sequence or a two-byte character arrives in
 * pieces. Both build a fresh Console through run and check it through expect_screen. The other
 * tests look at the mode flags, the key line and the attributes directly. Expected positions in
 * the table count from 1, while the Console's own rows and columns count from 0.
 */
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/cp932.h"

namespace {

using pc98::CellKind;
using pc98::Console;

// A row as a reader sees it: each character once, 0x5C as the yen sign, trailing blanks cut.
std::string row_text(const Console& con, int r) {
  std::string bytes;
  for (int c = 0; c < pc98::COLUMNS; ++c) {
    const pc98::Cell& cell = con.cell(r, c);
    // The left cell holds the code of the whole character, so its right cell must add nothing.
    if (cell.kind == CellKind::right) continue;
    if (cell.kind == CellKind::left) {
      // High byte first, as CP932 text has it: a cell code of 0x8341 gives the bytes 83 41.
      bytes += static_cast<char>(cell.code >> 8);
      bytes += static_cast<char>(cell.code & 0xFF);
    } else {
      bytes += static_cast<char>(cell.code);
    }
  }
  // Converted only once the row is complete, because a two-byte character needs both its bytes. A
  // row of blanks alone ends as the empty string, which is what expect_screen wants for a row not
  // named.
  std::string text = utf8_from_cp932(bytes);
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

struct Case {
  const char* name;
  std::string input;                // bytes as the program writes them
  std::map<int, std::string> rows;  // 1-based row -> its text; rows not named are blank
  int cursor_row, cursor_col;       // 1-based
};

// Must stay above CASES: both are built at start-up in the order they are written, and the table's
// inputs are made from this string.
const std::string E = "\x1b";

// Line feed keeps the column: in "ab\rc\nd\b\bxy" the c leaves the cursor on column 2, d lands on
// row 2, column 2, and two backspaces lead to column 1, where xy replaces it.
const Case CASES[] = {
    {"cursor addressing with a blank after the semicolon",
     E + "[7; 16HA",
     {{7, "               A"}},
     7,
     17},
    {"cursor addressing without the blank", E + "[2;3Hxy", {{2, "  xy"}}, 2, 5},
    {"missing numbers mean 1", E + "[Hz", {{1, "z"}}, 1, 2},
    {"cursor kept on the screen, above the key line", E + "[30;100H", {}, 24, 80},
    {"a full-width character takes two cells", cp932("アイ"), {{1, "アイ"}}, 1, 5},
    {"half-width katakana take one cell", "\xB1\xB2", {{1, "ｱｲ"}}, 1, 3},
    {"the wrap waits for the next character",
     E + "[1;80HA",
     {{1, std::string(79, ' ') + "A"}},
     1,
     80},
    {"the next character wraps", E + "[1;80HAB", {{1, std::string(79, ' ') + "A"}, {2, "B"}}, 2, 2},
    {"a full-width character never straddles the edge",
     E + "[1;80H" + cp932("※"),
     {{2, "※"}},
     2,
     3},
    {"writing over half of a full-width character blanks the other half",
     cp932("※") + E + "[1;2Hx",
     {{1, " x"}},
     1,
     3},
    {"erase the whole screen", "abc" + E + "[2J", {}, 1, 1},
    {"erase the row of the cursor only",
     "a\r\nb\r\nc" + E + "[2;1H" + E + "[2K",
     {{1, "a"}, {3, "c"}},
     2,
     1},
    {"erase to the end of the row", "abcdef" + E + "[1;3H" + E + "[K", {{1, "ab"}}, 1, 3},
    {"carriage return, line feed and backspace", "ab\rc\nd\b\bxy", {{1, "cb"}, {2, "xy"}}, 2, 3},
    {"unknown sequences draw nothing", E + "[31mA" + E + "[?7hB" + E + "*C", {{1, "ABC"}}, 1, 4},
    {"a lead byte without its trail shows as a question mark",
     "\x83\r\nA",
     {{1, "?"}, {2, "A"}},
     2,
     2},
    {"line feed on the last text row scrolls rows 1 to 24",
     "top" + E + "[24;1Hbottom\n",
     {{23, "bottom"}},
     24,
     7},
    {"with the key line hidden, row 25 takes text",
     E + "[>1h" + E + "[25;1Hlast",
     {{25, "last"}},
     25,
     5},
};

Console run(const std::vector<std::string>& chunks) {
  Console con;
  for (const auto& chunk : chunks) con.write(chunk);
  return con;
}

void expect_screen(const Console& con, const Case& c) {
  // Every row is compared, so text that strays onto a row the case does not name fails too.
  for (int r = 1; r <= pc98::ROWS; ++r) {
    auto found = c.rows.find(r);
    EXPECT_EQ(row_text(con, r - 1), found == c.rows.end() ? "" : found->second)
        << c.name << ", row " << r;
  }
  EXPECT_EQ(con.cursor_row() + 1, c.cursor_row) << c.name;
  EXPECT_EQ(con.cursor_col() + 1, c.cursor_col) << c.name;
}

TEST(Console, BytesLeaveTheseCellsAndCursor) {
  for (const Case& c : CASES) expect_screen(run({c.input}), c);
}

TEST(Console, InputSplitAtAnyByteGivesTheSameScreen) {
  for (const Case& c : CASES) {
    const std::string& bytes = c.input;
    // Both pieces hold at least one byte: an input of 4 bytes is cut at 1, 2 and 3.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
      expect_screen(run({bytes.substr(0, cut), bytes.substr(cut)}), c);
    }
  }
}

TEST(Console, ModeSequencesSetKeyLineLinesAndCursor) {
  Console con;
  EXPECT_TRUE(con.key_line_shown());
  // Setting a mode hides the key line and the cursor but turns the 20-line screen on, hence the
  // mixed expectations.
  con.write(E + "[>1h" + E + "[>5h" + E + "[>3h");
  EXPECT_FALSE(con.key_line_shown());
  EXPECT_FALSE(con.cursor_shown());
  EXPECT_TRUE(con.twenty_lines());
  con.write(E + "[>1l" + E + "[>5l" + E + "[>3l");
  EXPECT_TRUE(con.key_line_shown());
  EXPECT_TRUE(con.cursor_shown());
  EXPECT_FALSE(con.twenty_lines());
}

// Row 25 shows the labels of the ten function keys, reversed, while the key line is shown.
TEST(Console, TheKeyLineIsPartOfTheScreen) {
  Console con;
  std::string row;
  for (int c = 0; c < pc98::COLUMNS; ++c) row += static_cast<char>(con.shown(24, c).code);
  EXPECT_EQ(row.substr(0, 40), "     C1     CU     CA     S1     SU     ");
  EXPECT_EQ(row.substr(40), "   VOID   NWL    INS    REP    ^Z       ");
  // Column 5 is the C of the first label; column 0 belongs to the blank margin before it and stays
  // unreversed.
  EXPECT_TRUE(con.shown(24, 5).attr & pc98::ATTR_REVERSE);
  EXPECT_FALSE(con.shown(24, 0).attr & pc98::ATTR_REVERSE);
  con.write(E + "[>1h" + E + "[25;1Hx");
  EXPECT_EQ(con.shown(24, 0).code, 'x') << "the text's own row once the line is hidden";
  // An x was written to row 25 just above, yet the 20-line screen must show a blank cell there.
  con.write(E + "[>1l" + E + "[>3h");
  EXPECT_EQ(con.shown(19, 5).code, 'C') << "the 20-line screen has the line on row 20";
  EXPECT_EQ(con.shown(24, 0), pc98::Cell{}) << "and nothing below it";
}

TEST(Console, TextTakesTheAttributeInForce) {
  Console con;
  con.set_attr(0xC1);
  con.write(cp932("※"));
  EXPECT_EQ(con.cell(0, 0).attr, 0xC1);
  EXPECT_EQ(con.cell(0, 1).attr, 0xC1);
  EXPECT_EQ(con.cell(0, 0).kind, CellKind::left);
  EXPECT_EQ(con.cell(0, 1).kind, CellKind::right);
  // The whole cell is compared with a default one, so a blank left in the attribute in force would
  // not pass.
  con.clear_text();
  EXPECT_EQ(con.cell(0, 0), pc98::Cell{});
}

}  // namespace
