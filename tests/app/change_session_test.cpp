// Choice 2: the four questions, the values shown, the confirmation and the write-back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/support/cp932.h"
#include "tests/support/fields.h"
#include "tests/support/run.h"
#include "tests/support/screens.h"

namespace {

using namespace screens;

// A save of every byte value, so any stray change shows.
std::string original(size_t size = 5699) {
  std::string bytes(size, '\0');
  // The cast keeps i * 13 + 1 modulo 256. As 13 is odd, 256 bytes in a row hold every value once,
  // and neighbours always differ.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  return bytes;
}

// The save with the three fields set.
std::string changed(std::string bytes, uint16_t year_index, uint16_t month_week, uint32_t money) {
  return with_fields(std::move(bytes), year_index, month_week, money);
}

struct Session {
  TempDir dir;
  std::string save = dir.file("cntl.sv");
  RunResult run(const std::string& keys, const std::string& file = original()) {
    // Writes the save anew on each run, so a second run in one Session starts from the file it is
    // given and not from the last result. The program gets no arguments: the folder it runs in is
    // drive B.
    write_file(save, file);
    return run_piped({}, keys, dir.path());
  }
};

TEST(ChangeSession, TheWholeByteStreamAndTheFile) {
  Session s;
  RunResult r = s.run("2k1999\n12\n4\n16777216\nyk3");
  // The output is compared byte for byte, so order counts: after y the prompt rows are cleared,
  // the disk prompt comes back for the store, and the menu follows.
  EXPECT_EQ(r.out, start() + menu() + disk_prompt() + year_question() + month_question() +
                       week_question() + money_question() +
                       contents("1999", "12", "4", "16777216") + confirmation() +
                       clear_prompt_rows() + disk_prompt() + menu() + end());
  EXPECT_EQ(r.status, 0);
  std::string after = read_file(s.save);
  // 16777216 is 01000000 in hex, stored low byte first. The length 4 is needed, as the string
  // would otherwise end at the literal's first zero byte.
  EXPECT_EQ(after.substr(MONEY_OFFSET, 4), std::string("\x00\x00\x00\x01", 4));
  // 1999 is 7 years past 1992; month 12, week 4 is 11 * 4 + 3 = 47, the highest month and week
  // value.
  EXPECT_EQ(after, changed(original(), 7, 47, 16777216));
}

TEST(ChangeSession, AnswersOutOfRangeAreAskedForAgain) {
  struct Case {
    const char* name;
    std::string answers;
    uint16_t year_index, month_week;
    uint32_t money;
    size_t year_asks, month_asks, week_asks, money_asks;
  };
  // The last four numbers are how often each question appears, the accepted answer's included:
  // 1991, 2032 and 1992 make 3 year questions. The long amounts catch a parser that wraps:
  // 18446744073709551621 is 2 to the 64th plus 5, and -4278190080 cut to 32 bits is 16777216. The
  // year takes at most four characters, so 19993 gives 1999 and month 3, while +1995 gives +199
  // and then 5, both out of range.
  const Case cases[] = {
      {"years 1991 and 2032 refused, 1992 taken", "1991\n2032\n1992\n1\n1\n0\n", 0, 0, 0, 3, 1, 1,
       1},
      {"2031 is the last year", "2031\n1\n1\n0\n", 39, 0, 0, 1, 1, 1, 1},
      {"months 0 and 13 refused, 12 taken", "2000\n0\n13\n12\n4\n5\n", 8, 47, 5, 1, 3, 1, 1},
      {"weeks 0 and 5 refused", "2000\n1\n0\n5\n1\n5\n", 8, 0, 5, 1, 1, 3, 1},
      {"16777217 refused, 16777216 taken", "2000\n1\n1\n16777217\n16777216\n", 8, 0, 16777216, 1, 1,
       1, 2},
      {"2 to the 32nd and beyond refused", "2000\n1\n1\n4294967296\n99999999999999999999\n3\n", 8,
       0, 3, 1, 1, 1, 3},
      {"20 digits or more refused, even where they are a small amount past a power of two",
       "2000\n1\n1\n18446744073709551616\n18446744073709551621\n36893488147419103237\n"
       "100000000000000000000000000000000000005\n3\n",
       8, 0, 3, 1, 1, 1, 5},
      {"minus zero is money 0, minus one is refused", "2000\n1\n1\n-1\n-0\n", 8, 0, 0, 1, 1, 1, 2},
      {"no negative amount is taken, not even one whose 32-bit negation is in range",
       "2000\n1\n1\n-4294967295\n-4278190080\n-16777216\n+7\n", 8, 0, 7, 1, 1, 1, 4},
      {"a signed year is refused twice", "+1995\n1995\n1\n1\n0\n", 3, 0, 0, 3, 1, 1, 1},
      {"a negative month is refused", "2000\n-1\n2\n1\n0\n", 8, 4, 0, 1, 2, 1, 1},
      {"a five-digit year answers the month too", "19993\n2\n7\n", 7, 9, 7, 1, 1, 1, 1},
      {"four numbers on one line", "2001 11 3 1234\n", 9, 42, 1234, 1, 1, 1, 1},
      {"empty lines do not ask again", "\n\n2001\n\n11\n3\n1234\n", 9, 42, 1234, 1, 1, 1, 1},
      {"text that is not a number asks again", "abc\n2001\n１\n11\n3\nx9\n1234\n", 9, 42, 1234, 2,
       2, 1, 2},
      {"CR LF line ends", "2001\r\n11\r\n3\r\n1234\r\n", 9, 42, 1234, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Session s;
    RunResult r = s.run("2k" + cp932(c.answers) + "yk3");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(count(r.out, year_question()), c.year_asks) << c.name;
    EXPECT_EQ(count(r.out, month_question()), c.month_asks) << c.name;
    EXPECT_EQ(count(r.out, week_question()), c.week_asks) << c.name;
    EXPECT_EQ(count(r.out, money_question()), c.money_asks) << c.name;
    EXPECT_EQ(read_file(s.save), changed(original(), c.year_index, c.month_week, c.money))
        << c.name;
  }
}

TEST(ChangeSession, AnyKeyButYDeclinesAndTheNextViewShowsTheDisk) {
  for (std::string key : {"n", "N", "\r", "x", "\x99"}) {
    Session s;
    // The file's own values are 1995, month 4 and week 2 (13 / 4 + 1 and 13 % 4 + 1), all unlike
    // the typed ones.
    std::string file = changed(original(), 3, 13, 42);
    RunResult r = s.run("2k2030\n1\n1\n9\n" + key + "1kk3", file);
    EXPECT_EQ(read_file(s.save), file) << "key " << key;
    // Only the output from the confirmation on is searched, since the typed values were shown
    // before it. The view that follows must show what the file holds, not the declined change.
    std::string after_decline = r.out.substr(r.out.find(confirmation()));
    EXPECT_NE(after_decline.find(contents("1995", " 4", "2", "      42")), std::string::npos)
        << "key " << key;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(ChangeSession, UpperAndLowerYBothStore) {
  for (std::string key : {"y", "Y"}) {
    Session s;
    s.run("2k2030\n1\n1\n9\n" + key + "k3");
    EXPECT_EQ(read_file(s.save), changed(original(), 38, 0, 9)) << key;
  }
}

TEST(ChangeSession, TextLeftOverAnswersTheNextDialog) {
  Session s;
  // The first dialog uses 1999, 3, 2 and 100, and n declines it. 2005 is still unread, so it
  // answers the second year question, and 5, 1 and 7 answer the rest: index 13, (5 - 1) * 4 + 0 =
  // 16, money 7.
  RunResult r = s.run("2k1999 3 2 100 2005\nn2k5\n1\n7\nyk3");
  EXPECT_EQ(read_file(s.save), changed(original(), 13, 16, 7));
  EXPECT_EQ(count(r.out, year_question()), 2u) << "the second year came from the first line";
}

TEST(ChangeSession, LongAndShortSaveFiles) {
  Session s;
  std::string longer = original(8000);
  s.run("2k2000\n2\n3\n4\nyk3", longer);
  EXPECT_EQ(read_file(s.save), changed(longer, 8, 6, 4)) << "the tail and length stay";

  std::string shorter = original(30);
  s.run("2k2000\n2\n3\n4\nyk3", shorter);
  // At 30 bytes the file ends before the money field; the store fills up to 5699 with zeros and
  // sets the fields on top.
  std::string grown = shorter + std::string(5699 - 30, '\0');
  EXPECT_EQ(read_file(s.save), changed(grown, 8, 6, 4)) << "a short file becomes 5699 bytes";
}

TEST(ChangeSession, TheEndOfInputAtAQuestionEndsWithTheFileUntouched) {
  // Input ends at the year question, at the month question, in the middle of a line, and at the
  // confirmation with every answer given; none may store.
  for (std::string keys : {"2k", "2k1999\n", "2k19", "2k2000\n1\n1\n5\n"}) {
    Session s;
    RunResult r = s.run(keys);
    EXPECT_NE(r.status, 0) << keys;
    EXPECT_EQ(read_file(s.save), original()) << keys;
  }
}

// On a terminal: the console's own line input, from the year question on.
class ChangeOnTerminal : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir, so it is destroyed first, while the folder it runs in still exists.
  std::unique_ptr<PtySession> session;

  void SetUp() override {
    write_file(dir.file("cntl.sv"), original());
    session = std::make_unique<PtySession>(std::vector<std::string>{}, dir.path());
    ASSERT_TRUE(session->wait_for_text(22, "どれにしますか"));
    session->type("2k");
    ASSERT_TRUE(session->wait_for_text(22, "ゲーム年をいれてください。"));
  }
};

TEST_F(ChangeOnTerminal, TypedAnswersAreEchoedAndEditedWithTheCursorShown) {
  PtySession& s = *session;
  EXPECT_TRUE(s.screen().cursor_visible());
  s.type("1990");
  ASSERT_TRUE(s.wait_for_text(22, "ゲーム年をいれてください。1990"));
  // The question begins in column 1 and has 13 full-width characters, so the answer starts at 1 +
  // 26 = 27 and four digits end at 31.
  EXPECT_EQ(s.screen().cursor_col(), 31);
  s.type("\x7f\x7f");
  // The whole row is compared, because the text ending in 19 is already part of the row ending in
  // 1990, and wait_for_text could return before the Backspaces were drawn.
  ASSERT_TRUE(s.wait_for(
      [](const EmulatedTerminal& t) { return t.row(22) == " ゲーム年をいれてください。19"; }));
  EXPECT_EQ(s.screen().cursor_col(), 29);
  s.type("99\r");
  ASSERT_TRUE(s.wait_for_text(22, "ゲーム月をいれてください。"));
  EXPECT_EQ(s.screen().row(23), "") << "the answer's row is erased";
  s.type("ア");  // a full-width character takes two cells, and Backspace takes both
  ASSERT_TRUE(s.wait_for_text(22, "ください。ア"));
  // The literal is split after \x7f, since the digits of 12 would otherwise be read as part of the
  // hex escape.
  s.type(
      "\x7f"
      "12\r4\r300\r");
  ASSERT_TRUE(s.wait_for_text(22, "この内容で変更しますか。（Ｙ／Ｎ）"));
  EXPECT_EQ(s.screen().row(5), std::string(19, ' ') + as_drawn("ゲーム年　：　　　　1999年"));
  EXPECT_EQ(s.screen().row(14), std::string(19, ' ') + as_drawn("所 持 金　：　　     300万円"));
  EXPECT_FALSE(s.screen().cursor_visible());
  s.type("yk");
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("cntl.sv")), changed(original(), 7, 47, 300));
}

TEST_F(ChangeOnTerminal, ATabIsKeptAndEchoedAsBlanksToTheNextMultipleOf8) {
  PtySession& s = *session;
  // The answer starts in column 27 (from 0): the tabs stop at 32, 40 and 48.
  s.type("2001\t11\t3\t");
  // 2001 ends at 31 and its tab at 32, 11 at 34 and its tab at 40, 3 at 41 and its tab at 48.
  ASSERT_TRUE(s.wait_for([](const EmulatedTerminal& t) { return t.cursor_col() == 48; }));
  EXPECT_EQ(s.screen().row(22), " ゲーム年をいれてください。2001 11      3");
  s.type("\x7f");
  ASSERT_TRUE(s.wait_for([](const EmulatedTerminal& t) { return t.cursor_col() == 41; }))
      << "one Backspace takes the tab's seven blanks";
  s.type("\x7f\x7f");
  ASSERT_TRUE(s.wait_for([](const EmulatedTerminal& t) { return t.cursor_col() == 34; }));
  EXPECT_EQ(s.screen().row(22), " ゲーム年をいれてください。2001 11");
  s.type("\t3\t1234\r");  // a tab is white space between the answers
  ASSERT_TRUE(s.wait_for_text(22, "この内容で変更しますか。"));
  s.type("yk");
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("cntl.sv")), changed(original(), 9, 42, 1234));
}

TEST_F(ChangeOnTerminal, ControlCharactersAreKeptAndEchoedAsCaretAndLetter) {
  PtySession& s = *session;
  s.type("2001\r");
  ASSERT_TRUE(s.wait_for_text(22, "ゲーム月をいれてください。"));
  // Ctrl-D is an ordinary character here, not the end of input: 27 + 1 for the digit + 2 for the
  // echo puts the cursor at 30.
  s.type("1\x04");
  ASSERT_TRUE(s.wait_for_text(22, "ください。1^D"));
  EXPECT_EQ(s.screen().cursor_col(), 30) << "^D takes two cells";
  s.type("\x7f");
  ASSERT_TRUE(s.wait_for([](const EmulatedTerminal& t) { return t.cursor_col() == 28; }));
  EXPECT_EQ(s.screen().row(22), " ゲーム月をいれてください。1") << "one Backspace takes both";
  // Ctrl-X stays in the line: the month is 1, and the week question finds ^X, not a number.
  // (Ctrl-Z, the suspend character, stops the program here instead.)
  s.type("\x18\r");
  ASSERT_TRUE(s.wait_for_text(22, "ゲーム週をいれてください。"));
  s.type("2\r");
  ASSERT_TRUE(s.wait_for_text(22, "所持金をいれてください。"));
  s.type("5\t7\r");  // the tab ends the amount: 5, and 7 is left for later
  ASSERT_TRUE(s.wait_for_text(22, "この内容で変更しますか。"));
  EXPECT_EQ(s.screen().row(14), std::string(19, ' ') + as_drawn("所 持 金　：　　       5万円"));
  s.type("yk");
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("cntl.sv")), changed(original(), 9, 1, 5));
}

TEST_F(ChangeOnTerminal, ALineHoldsAt127CharactersAndTheBellRingsForMore) {
  PtySession& s = *session;
  size_t mark = s.output().size();
  s.type("2000" + std::string(123, ' ') + "999");  // 127 characters, then three too many
  ASSERT_TRUE(s.wait_for(
      [&](const EmulatedTerminal&) { return count(s.output().substr(mark), "\a") == 3; }));
  // The line runs from column 27 over the end of row 22, so both rows are searched; 2000 holds no
  // 9, so a 9 found here is one of the three refused.
  EXPECT_EQ((s.screen().row(22) + s.screen().row(23)).find('9'), std::string::npos)
      << "the 9s are not echoed";
  s.type("\r");
  ASSERT_TRUE(s.wait_for_text(22, "ゲーム月をいれてください。"));
  s.type("5\r");
  EXPECT_TRUE(s.wait_for_text(22, "ゲーム週をいれてください。"))
      << "no dropped 9 was left to answer the month";
  s.type("\x03");
  EXPECT_EQ(s.wait_exit(), 130);
}

}  // namespace
