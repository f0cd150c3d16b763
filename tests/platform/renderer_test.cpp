/*
 * Draws the contents of a pc98::Console through host::Renderer, feeds the bytes to an emulated
 * terminal and reads its cells back. The renderer keeps state between frames and sends only
 * differences, so each frame has to reach the same terminal in order for the picture to stay
 * right. Some tests check the bytes themselves: how many there are, or in which character set.
 * Positions in escape sequences count from 1, those asked of the terminal from 0.
 */
#include "platform/host/renderer.h"

#include <gtest/gtest.h>

#include "tests/support/cp932.h"
#include "tests/support/emulated_terminal.h"

namespace {

using pc98::Console;

constexpr uint8_t YELLOW = 0xC1;
const std::string E = "\x1b";
const std::string BOX_TOP = "※※※※※※※※※※メニュー※※※※※※※※※※";
const std::string BOX_ROW = "※　　　　　　１：内　容　確　認　　　　　　　※";

// A frame drawn from a console into a real terminal emulator.
struct Fixture : ::testing::Test {
  Console con;
  host::Renderer renderer;
  EmulatedTerminal term{25, 80};

  // The size given here is only what the renderer is told; the emulator stays 25 by 80.
  std::string draw(int rows = 25, int cols = 80) {
    std::string bytes = renderer.frame(con, rows, cols);
    term.feed(bytes);
    return bytes;
  }
  // Leaves the key line and the cursor hidden. BOX_TOP starts at column 16, index 15: its ten ※
  // take 20 columns, which puts メ at index 35, and its 24 characters end at index 62.
  void menu_like() {
    con.write(E + "[>1h");
    con.set_attr(YELLOW);
    con.write(E + "[2; 2H" + cp932("ヴィオラナ１ユーティリティー"));
    con.set_attr(pc98::ATTR_WHITE);
    con.write(E + "[7; 16H" + cp932(BOX_TOP) + E + "[9; 16H" + cp932(BOX_ROW));
    con.set_cursor_shown(false);
  }
};

TEST_F(Fixture, FullWidthCharactersLandAtTheirPc98Columns) {
  menu_like();
  draw();
  // libvterm, like tmux, draws ※ one column wide: each must still start every second column.
  for (int c = 15; c < 63; c += 2) {
    if (c >= 35 && c < 43) continue;  // メニュー
    EXPECT_EQ(term.at(6, c), "※") << "column " << c + 1;
    EXPECT_EQ(term.at(6, c + 1), " ") << "column " << c + 2;
  }
  EXPECT_EQ(term.at(6, 35), "メ");
  EXPECT_EQ(term.at(6, 63), " ");
  EXPECT_EQ(term.at(8, 15), "※");
  EXPECT_EQ(term.at(8, 29), "１");
  EXPECT_EQ(term.at(8, 61), "※");
  EXPECT_EQ(term.row(1), " ヴィオラナ１ユーティリティー");
}

TEST_F(Fixture, ColoursAreThoseOfThePc98) {
  menu_like();
  draw();
  EXPECT_EQ(term.fg_at(1, 1), 11);   // bright yellow
  EXPECT_EQ(term.fg_at(6, 15), 15);  // bright white
}

TEST_F(Fixture, CursorFollowsTheConsoleCursor) {
  menu_like();
  draw();
  EXPECT_FALSE(term.cursor_visible());
  con.write(E + "[23; 2H");
  con.set_cursor_shown(true);
  draw();
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.cursor_row(), 22);
  EXPECT_EQ(term.cursor_col(), 1);
}

TEST_F(Fixture, OnlyChangedCellsAreSent) {
  menu_like();
  std::string first = draw();
  EXPECT_EQ(draw(), "") << "nothing changed, nothing sent";
  con.write(E + "[23; 2H5");
  std::string one = draw();
  EXPECT_EQ(term.at(22, 1), "5");
  // A move such as ESC[23;2H is 7 bytes and the digit one more, so 12 leaves no room for
  // repainting the row.
  EXPECT_LE(one.size(), 12u) << "one changed cell: a move and a byte";
  EXPECT_GT(first.size(), 10 * one.size());
}

TEST_F(Fixture, AFullRepaintAfterInvalidateShowsTheSame) {
  menu_like();
  draw();
  std::string before = term.row(6);
  renderer.invalidate();
  std::string again = draw();
  // The two sequences are 7 and 4 bytes long. The colours are reset before the clear because a
  // terminal may fill erased cells with the current background.
  EXPECT_EQ(again.substr(0, 11), E + "[0;40m" + E + "[2J");
  EXPECT_EQ(term.row(6), before);
}

TEST_F(Fixture, TheKeyLineShowsItsLabelsInReverse) {
  draw();  // a fresh console shows the key line
  std::string row = term.row(24);
  for (const char* label : {"C1", "CU", "CA", "S1", "SU", "VOID", "NWL", "INS", "REP", "^Z"})
    EXPECT_NE(row.find(label), std::string::npos) << label;
  EXPECT_TRUE(term.reverse_at(24, 5));
  con.write(E + "[>1h");
  draw();
  EXPECT_EQ(term.row(24), "");
}

TEST_F(Fixture, ASmallTerminalGetsANoticeUntilItGrows) {
  menu_like();
  draw(20, 70);
  EXPECT_EQ(term.row(0), "minueta needs a terminal of at least 80x24");
  EXPECT_EQ(draw(20, 70), "") << "the notice is not drawn again";
  draw(24, 80);
  EXPECT_EQ(term.at(6, 15), "※");
  // The menu leaves row 0 blank, so text here would be a remnant of the notice.
  EXPECT_EQ(term.row(0), "");
}

TEST_F(Fixture, YenSignAndHalfWidthKatakana) {
  // In the console's character set the byte 5C is the yen sign and B1 a half-width katakana.
  con.write("\\\xB1");
  draw();
  EXPECT_EQ(term.row(0), "¥ｱ");
}

}  // namespace

namespace {

TEST(RendererCharset, AnEucJpTerminalGetsEucJp) {
  pc98::Console con;
  con.write(cp932("ア") + "\\");
  host::Renderer renderer("EUC-JP");
  std::string frame = renderer.frame(con, 25, 80);
  EXPECT_NE(frame.find("\xA5\xA2"), std::string::npos);
  EXPECT_EQ(frame.find("\xE3\x82\xA2"), std::string::npos) << "no UTF-8";
}

}  // namespace

namespace {

TEST(RendererEdge, FullWidthCharactersInTheLastTwoColumns) {
  pc98::Console con;
  host::Renderer renderer;
  EmulatedTerminal term(25, 80);
  // Column 79 is the last where a two-column character fits. ※ and ア cover both cases, as the
  // emulator draws the first one column wide and the second two.
  con.write("\x1b[3;79H" + cp932("※") + "\x1b[4;79H" + cp932("ア") + "\x1b[5;79H" + cp932("※"));
  term.feed(renderer.frame(con, 25, 80));
  // Overwrite the right half of the last one: its left half goes blank too.
  con.write("\x1b[5;80Hx");
  term.feed(renderer.frame(con, 25, 80));
  EXPECT_EQ(term.at(2, 78), "※");
  EXPECT_EQ(term.at(3, 78), "ア");
  EXPECT_EQ(term.at(4, 78), " ");
  EXPECT_EQ(term.at(4, 79), "x");
  EXPECT_EQ(term.row(5), "") << "nothing wrapped onto the next row";
}

}  // namespace

namespace {

TEST(RendererBlanks, ABlankRightAfterReversedOrUnderlinedTextShowsNoMark) {
  for (uint8_t mark : {pc98::ATTR_REVERSE, pc98::ATTR_UNDERLINE}) {
    pc98::Console con;
    host::Renderer renderer;
    EmulatedTerminal term(25, 80);
    // Fills the four cells first, so that the blanks written later are changes and have to be
    // sent.
    con.write("wxyz");
    term.feed(renderer.frame(con, 25, 80));
    con.set_attr(pc98::ATTR_WHITE | mark);
    con.write("\x1b[1;1HW");
    con.set_attr(pc98::ATTR_WHITE);
    std::string blanks = " ";
    blanks += cp932("　");
    con.write(blanks);  // a blank and an ideographic space, drawn right after the W
    term.feed(renderer.frame(con, 25, 80));
    // The blank is in column 1 and the ideographic space covers 2 and 3.
    for (int c = 1; c < 4; ++c) {
      EXPECT_FALSE(term.reverse_at(0, c)) << int(mark) << ", column " << c;
      EXPECT_FALSE(term.underline_at(0, c)) << int(mark) << ", column " << c;
    }
  }
}

}  // namespace
