/*
 * Draws a pc98::Console through host::Renderer and mostly judges the result by feeding the bytes
 * to an emulated terminal and reading back its cells, colours and cursor. A renderer remembers
 * what its earlier frames showed and sends only the differences, so it must stay with one
 * terminal, which has to receive each frame in order. The later tests rely on this: they run long
 * lists of changes through one such pair and after each change compare its screen with that of a
 * new renderer and terminal painted from nothing.
 */
#include "platform/host/renderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/cp932.h"
#include "tests/support/emulated_terminal.h"

namespace {

using pc98::Console;

constexpr uint8_t YELLOW = 0xC1;
const std::string E = "\x1b";
// Twenty-four full-width characters, 48 columns. Written at column 16 they fill the zero-based
// columns 15 to 62, with メニュー at 35 to 42; the tests count on these places.
const std::string BOX_TOP = "※※※※※※※※※※メニュー※※※※※※※※※※";
const std::string BOX_ROW = "※　　　　　　１：内　容　確　認　　　　　　　※";

// A frame drawn from a console into a real terminal emulator.
struct Fixture : ::testing::Test {
  Console con;
  host::Renderer renderer;
  EmulatedTerminal term{25, 80};

  // Sends the frame to the terminal and also returns its bytes, so a test can check both what is
  // shown and how much was sent. The rows and columns are only what the renderer is told: the
  // emulated terminal stays 25 by 80.
  std::string draw(int rows = 25, int cols = 80) {
    std::string bytes = renderer.frame(con, rows, cols);
    term.feed(bytes);
    return bytes;
  }
  void menu_like() {
    con.write(E + "[>1h");
    con.set_attr(YELLOW);
    // The space inside the parameters is deliberate input: the text is still expected at row 2,
    // column 2.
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
  // The escape counts from 1 and the terminal's accessors from 0, so 23;2 is read back as row 22,
  // column 1.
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
  // The move ESC[23;2H is seven bytes and the digit one, eight in all, which leaves little room
  // for anything unneeded.
  EXPECT_LE(one.size(), 12u) << "one changed cell: a move and a byte";
  EXPECT_GT(first.size(), 10 * one.size());
}

TEST_F(Fixture, AFullRepaintAfterInvalidateShowsTheSame) {
  menu_like();
  draw();
  std::string before = term.row(6);
  renderer.invalidate();
  std::string again = draw();
  // The eleven bytes are a seven-byte attribute reset with a black background and a four-byte
  // clear. The colour has to come first, because a terminal that fills erased cells uses the
  // background in force at that moment.
  EXPECT_EQ(again.substr(0, 11), E + "[0;40m" + E + "[2J");
  EXPECT_EQ(term.row(6), before);
}

TEST_F(Fixture, TheKeyLineShowsItsLabelsInReverse) {
  draw();  // a fresh console shows the key line
  std::string row = term.row(24);
  for (const char* label : {"C1", "CU", "CA", "S1", "SU", "VOID", "NWL", "INS", "REP", "^Z"})
    EXPECT_NE(row.find(label), std::string::npos) << label;
  EXPECT_TRUE(term.reverse_at(24, 5));
  // Hiding the key line must also erase the labels already on the terminal's last row.
  con.write(E + "[>1h");
  draw();
  EXPECT_EQ(term.row(24), "");
}

TEST_F(Fixture, ASmallTerminalGetsANoticeUntilItGrows) {
  menu_like();
  draw(20, 70);
  // The notice is 86 characters long, more than one row holds, so two rows are joined before
  // comparing.
  EXPECT_EQ(term.row(0) + term.row(1),
            "minueta needs a terminal of at least 80x24: make the window larger, or press 3 to "
            "quit");
  EXPECT_EQ(draw(20, 70), "") << "the notice is not drawn again";
  // One row fewer than the console has is still enough. The whole screen must come back, since the
  // notice overwrote it, and row 0, blank in this menu, shows that the notice is gone.
  draw(24, 80);
  EXPECT_EQ(term.at(6, 15), "※");
  EXPECT_EQ(term.row(0), "");
}

TEST_F(Fixture, YenSignAndHalfWidthKatakana) {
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
  // The same ア is A5 A2 in EUC-JP and E3 82 A2 in UTF-8, so the bytes themselves tell which
  // charset was used.
  EXPECT_NE(frame.find("\xA5\xA2"), std::string::npos);
  EXPECT_EQ(frame.find("\xE3\x82\xA2"), std::string::npos) << "no UTF-8";
}

}  // namespace

namespace {

TEST(RendererEdge, FullWidthCharactersInTheLastTwoColumns) {
  pc98::Console con;
  host::Renderer renderer;
  EmulatedTerminal term(25, 80);
  // Column 79 puts the right half of each character in column 80, the last. A terminal that draws
  // ※ one column wide and one that draws ア two wide leave the cursor in different places there,
  // and neither may spill over.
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
    // Fills four columns with letters first, so that the blanks written later are real changes the
    // renderer has to send.
    con.write("wxyz");
    term.feed(renderer.frame(con, 25, 80));
    con.set_attr(pc98::ATTR_WHITE | mark);
    con.write("\x1b[1;1HW");
    con.set_attr(pc98::ATTR_WHITE);
    std::string blanks = " ";
    blanks += cp932("　");
    con.write(blanks);  // a blank and an ideographic space, drawn right after the W
    term.feed(renderer.frame(con, 25, 80));
    // The blank takes column 1 and the ideographic space columns 2 and 3; none may inherit the
    // mark of the W in column 0.
    for (int c = 1; c < 4; ++c) {
      EXPECT_FALSE(term.reverse_at(0, c)) << int(mark) << ", column " << c;
      EXPECT_FALSE(term.underline_at(0, c)) << int(mark) << ", column " << c;
    }
  }
}

}  // namespace

namespace {

// Each frame the renderer sends after a change must leave the terminal showing what a full
// repaint of the same console shows: every cell, and the cursor. Only the cells that changed
// are sent, so a cell the renderer wrongly thinks the terminal already shows stays wrong.
struct Change {
  std::string name;
  // Run later, on the console of whoever walks the list, so it must own whatever it captures.
  std::function<void(Console&)> apply;
};

// Row and column count from 1, as the console's cursor escape does.
std::string write_at(int row, int col, const std::string& text) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H" + text;
}

// The utility's own screens, in the order a session shows them.
std::vector<Change> session_changes() {
  const std::string box_blank = "※　　　　　　　　　　　　　　　　　　　　　　※";
  return {
      {"the menu",
       [=](Console& c) {
         // The reset makes the list independent of the state the console was in before.
         c.reset();
         c.write(E + "[>1h");
         c.set_cursor_shown(false);
         c.set_attr(YELLOW);
         c.write(write_at(2, 2, cp932("ヴィオラナ１ユーティリティー「ミヌエタ」 ver1.1")));
         c.set_attr(pc98::ATTR_WHITE);
         c.write(write_at(7, 16, cp932(BOX_TOP)) + write_at(8, 16, cp932(box_blank)) +
                 write_at(9, 16, cp932(BOX_ROW)) +
                 write_at(23, 2, cp932("どれにしますか（１－３）")));
       }},
      {"the disk prompt over the menu prompt",
       [](Console& c) {
         c.write(write_at(23, 2, cp932("Ｂドライブにディスクをいれてください。")));
       }},
      {"the box erased row by row",
       [](Console& c) {
         // Column 1 matters: the erase runs from the cursor to the end of the row, so starting
         // further right would leave cells standing.
         for (int r = 7; r <= 15; ++r) c.write(write_at(r, 1, E + "[K"));
       }},
      {"the values at column 20",
       [](Console& c) {
         c.write(write_at(6, 20, cp932("ゲーム年　1999年")) + write_at(9, 20, "12") +
                 write_at(12, 20, cp932("所持金　　300万円")));
       }},
      {"a shorter prompt, the rest of the row erased",
       [](Console& c) { c.write(write_at(23, 2, E + "[K" + cp932("年をいれて"))); }},
      {"the cursor shown and a digit typed",
       [](Console& c) {
         c.set_cursor_shown(true);
         // The shorter prompt before this fills columns 2 to 11, so the digit lands right after
         // it. The next change types a two-column character at 13, steps back over it, writes two
         // spaces and steps back again, which returns the cursor to 13.
         c.write(write_at(23, 12, "1"));
       }},
      {"a full-width character typed, then taken back",
       [](Console& c) { c.write(cp932("ア") + "\b\b  \b\b"); }},
      {"the prompt area erased to the end of the screen",
       [](Console& c) { c.write(write_at(23, 1, E + "[J")); }},
      {"the key line shown again", [](Console& c) { c.write(E + "[>1l"); }},
      {"the screen cleared", [](Console& c) { c.write(E + "[2J"); }},
  };
}

// Changes chosen by a fixed seed: texts of every kind at any place, in any attribute, and every
// erase the console knows.
std::vector<Change> random_changes(unsigned seed, int count) {
  std::vector<Change> changes;
  // Erases, backspaces, a tab and a line break are mixed with the texts because pieces are joined
  // in one write: each then acts wherever the piece before it left the cursor.
  const std::string texts[] = {"abc",      " ",         "  x",
                               cp932("※"), cp932("　"), cp932("ア　イ"),
                               "\xB1\xB2", "\\",        cp932("メニュー※"),
                               "\x1b[K",   "\x1b[1K",   "\x1b[2K",
                               "\x1b[J",   "\x1b[1J",   "\b\b",
                               "\t",       "\r\n"};
  const uint8_t attrs[] = {pc98::ATTR_WHITE,
                           YELLOW,
                           0xA1,
                           0x41,
                           0x00,
                           pc98::ATTR_WHITE | pc98::ATTR_REVERSE,
                           0x21 | pc98::ATTR_UNDERLINE,
                           0xE1 | pc98::ATTR_BLINK,
                           0xE0 | pc98::ATTR_REVERSE};
  uint32_t state = seed;
  auto next = [&](uint32_t n) {
    // A linear congruential generator in 32 bits, where overflow simply wraps, so a seed gives the
    // same list on every machine. The upper half is used because the low bits of such a generator
    // repeat quickly. Seed 1 first gives 1103527590, whose upper half is 16838; next(25) is then
    // 13 and the first row 14. n must not be zero.
    state = state * 1103515245 + 12345;
    return (state >> 16) % n;
  };
  for (int i = 0; i < count; ++i) {
    // The order of the draws is part of the sequence: adding or moving a call to next changes
    // everything chosen after it for a seed.
    int row = static_cast<int>(next(25)) + 1, col = static_cast<int>(next(80)) + 1;
    uint8_t attr = attrs[next(std::size(attrs))];
    std::string bytes;
    for (uint32_t n = next(4) + 1; n > 0; --n) bytes += texts[next(std::size(texts))];
    uint32_t extra = next(8);
    changes.push_back(
        {"change " + std::to_string(i) + " at " + std::to_string(row) + "," + std::to_string(col),
         [=](Console& c) {
           c.set_attr(attr);
           c.write(write_at(row, col, bytes));
           // Of the eight values, 0 flips the cursor and 1 the key line. Both read the console
           // when the change is applied, not when the list is built, so they always flip the state
           // then in force.
           if (extra == 0) c.set_cursor_shown(!c.cursor_shown());
           if (extra == 1) c.write(c.key_line_shown() ? E + "[>1h" : E + "[>1l");
         }});
  }
  return changes;
}

// What a terminal shows that the renderer's frames went into; `no_bce` makes it one that erases
// with its own background, as GNU screen does by default.
struct Terminal {
  EmulatedTerminal term{25, 80};
  bool no_bce;
  void feed(std::string bytes) {
    // Wraps each erase so that it runs with the default background and black is set again
    // afterwards: ESC[K becomes ESC[49m ESC[K ESC[40m.
    if (no_bce) {
      for (const std::string& erase : {E + "[K", E + "[2J"}) {
        std::string instead = E + "[49m" + erase + E + "[40m";
        // The replacement contains the erase itself, so the search must go on after the whole of
        // it or it would find the same one for ever.
        for (size_t at = 0; (at = bytes.find(erase, at)) != std::string::npos; at += instead.size())
          bytes.replace(at, erase.size(), instead);
      }
    }
    term.feed(bytes);
  }
};

// The first difference between two screens, or empty.
std::string difference(const EmulatedTerminal& got, const EmulatedTerminal& repaint) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      if (got.looks(r, c) != repaint.looks(r, c))
        return "row " + std::to_string(r + 1) + ", column " + std::to_string(c + 1) + ": " +
               got.looks(r, c) + " where a repaint shows " + repaint.looks(r, c);
  if (got.cursor_visible() != repaint.cursor_visible()) return "the cursor's visibility";
  // A hidden cursor may rest anywhere, since a partial frame and a repaint end their drawing in
  // different places; its position counts only when it shows.
  if (got.cursor_visible() &&
      (got.cursor_row() != repaint.cursor_row() || got.cursor_col() != repaint.cursor_col()))
    return "the cursor's place";
  return "";
}

// Runs the changes, each frame after the last; the first change whose frame leaves the terminal
// unlike a repaint, or whose screen shows a cell not black, when `all_black`.
std::string first_fault(const std::vector<Change>& changes, bool erase_fills, bool no_bce_terminal,
                        bool all_black = false) {
  Console con;
  host::Renderer renderer("UTF-8", erase_fills);
  // The same setting is used for the repaint terminal below, so a difference can only come from
  // sending part of the screen.
  Terminal term{.no_bce = no_bce_terminal};
  for (const Change& change : changes) {
    change.apply(con);
    term.feed(renderer.frame(con, 25, 80));
    // A copy, so that neither taking the bell nor drawing the second frame can disturb the console
    // on which the next change builds.
    Console copy = con;
    copy.take_bell();
    host::Renderer fresh("UTF-8", erase_fills);
    Terminal repaint{.no_bce = no_bce_terminal};
    repaint.feed(fresh.frame(copy, 25, 80));
    std::string diff = difference(term.term, repaint.term);
    if (!diff.empty()) return change.name + ": " + diff;
    // Background 0 is black. Reversed cells are passed over because their colours are swapped, as
    // are cells for which the terminal gives no text.
    for (int r = 0; all_black && r < 25; ++r)
      for (int c = 0; c < 80; ++c)
        if (term.term.bg_at(r, c) != 0 && !term.term.reverse_at(r, c) &&
            !term.term.at(r, c).empty())
          return change.name + ": row " + std::to_string(r + 1) + ", column " +
                 std::to_string(c + 1) + " shows the terminal's own background";
  }
  return "";
}

TEST(RendererFrames, EachFrameLeavesTheTerminalAsAFullRepaintWould) {
  // Here the renderer's belief that an erase fills with the current background matches the
  // terminal; the next test sets the two against each other.
  EXPECT_EQ(first_fault(session_changes(), true, false), "");
  for (unsigned seed : {1u, 2u, 3u, 4u})
    EXPECT_EQ(first_fault(random_changes(seed, 300), true, false), "") << "seed " << seed;
}

TEST(RendererFrames, WithoutBceEveryBlackCellIsDrawn) {
  // The fault itself: a terminal that erases with its own background shows it through.
  EXPECT_NE(first_fault(session_changes(), true, true, true), "");
  // Told that erases do not fill, the renderer has to draw the blank cells itself, and no
  // background but black may show.
  EXPECT_EQ(first_fault(session_changes(), false, true, true), "");
  for (unsigned seed : {1u, 2u})
    EXPECT_EQ(first_fault(random_changes(seed, 300), false, true, true), "") << "seed " << seed;
}

}  // namespace
