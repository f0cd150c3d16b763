/*
 * Feeds text to dos::scan_unsigned through a dos::InputStream whose callback hands over one piece
 * at a time, then checks each answer and what is left unread. A table drives the first test, which
 * makes several scans on one stream, so what one scan leaves is where the next begins. The second
 * test puts a single scan on a line of over a million characters and counts the pieces taken.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/dos/stdin.h"
#include "tests/support/cp932.h"

namespace {

using dos::Scan;

struct Step {
  // The most characters a number may take, its sign included but not the blanks skipped before it;
  // 0 sets no limit.
  int width;
  Scan result;
  // Compared only where the result is Scan::number; other steps leave it at 0.
  uint32_t value = 0;
};

struct Case {
  const char* name;
  std::vector<std::string> pieces;  // as they come: typed lines, or parts of a piped line
  std::vector<Step> steps;
  std::string left;  // what stays in the stream after the last step
};

// The answer for an amount past 32 bits and for a minus before anything but zero. Negating
// -4294967295 in 32 bits would give 1, which must not come out.
const uint32_t MAX = UINT32_MAX;

// The end of a piece does not end a number; a character that is no digit, the limit or the end of
// input does. So "12" then "34 5\n" gives 1234, while "12" with nothing after it gives 12 and then
// end_of_input.
const Case CASES[] = {
    {"a five-digit year leaves its fifth digit for the month",
     {"19991\n"},
     {{4, Scan::number, 1999}, {2, Scan::number, 1}},
     "\n"},
    {"four numbers on one line answer four questions",
     {"1995 6 2 500\n"},
     {{4, Scan::number, 1995}, {2, Scan::number, 6}, {2, Scan::number, 2}, {0, Scan::number, 500}},
     "\n"},
    {"the sign counts toward the limit",
     {"+1995\n"},
     {{4, Scan::number, 199}, {4, Scan::number, 5}},
     "\n"},
    {"a minus before a number reads as the largest", {"-5\n"}, {{4, Scan::number, MAX}}, "\n"},
    {"even where its 32-bit negation would be in range",
     {"-4294967295 -4278190080\n"},
     {{0, Scan::number, MAX}, {0, Scan::number, MAX}},
     "\n"},
    {"minus zero is zero", {"-0\n"}, {{0, Scan::number, 0}}, "\n"},
    {"2 to the 32nd reads as the largest", {"4294967296\n"}, {{0, Scan::number, MAX}}, "\n"},
    {"any longer amount too, signed or not",
     {"-99999999999999999999 7\n"},
     {{0, Scan::number, MAX}},
     " 7\n"},
    {"2 to the 64th, and a small amount past it or past 2 to the 65th",
     {"18446744073709551616 18446744073709551621 36893488147419103237\n"},
     {{0, Scan::number, MAX}, {0, Scan::number, MAX}, {0, Scan::number, MAX}},
     "\n"},
    {"the largest 32-bit amount itself", {"4294967295\n"}, {{0, Scan::number, MAX}}, "\n"},
    {"empty lines and blanks are skipped",
     {"\n", "\r\n", " \t 12\n"},
     {{2, Scan::number, 12}},
     "\n"},
    {"text that is not a number drops its line",
     {"abc 5\n", "7\n"},
     {{4, Scan::not_a_number}, {4, Scan::number, 7}},
     "\n"},
    {"full-width digits are not digits",
     {cp932("１２\n"), "3\n"},
     {{2, Scan::not_a_number}, {2, Scan::number, 3}},
     "\n"},
    {"a lone sign is not a number",
     {"+\n", "-x\n", "3\n"},
     {{2, Scan::not_a_number}, {2, Scan::not_a_number}, {2, Scan::number, 3}},
     "\n"},
    {"digits end at the first non-digit", {"12ab\n"}, {{4, Scan::number, 12}}, "ab\n"},
    {"the end of input", {}, {{4, Scan::end_of_input}}, ""},
    {"a last line without its LF", {"12"}, {{4, Scan::number, 12}, {4, Scan::end_of_input}}, ""},
    {"a number split between pieces", {"12", "34 5\n"}, {{0, Scan::number, 1234}}, " 5\n"},
    {"the limit counts across pieces",
     {"1", "99", "91\n"},
     {{4, Scan::number, 1999}, {2, Scan::number, 1}},
     "\n"},
    {"text that is not a number drops the rest of its line, every piece of it",
     {"ab", "c 5", "6", "\n", "7\n"},
     {{4, Scan::not_a_number}, {4, Scan::number, 7}},
     "\n"},
    {"a tab is white space", {"5\t7\n"}, {{0, Scan::number, 5}}, "\t7\n"},
    {"so are the other controls from 0x0A to 0x0D",
     {"\x0b\x0c 8\x0d\n"},
     {{2, Scan::number, 8}},
     "\r\n"},
};

TEST(NumberReader, TypedInputGivesTheseAnswersAndLeavesTheRest) {
  for (const Case& c : CASES) {
    size_t next = 0;
    dos::InputStream in([&](std::string& piece) {
      // An empty piece tells the stream that input has ended, and a scan may ask again after that
      // without running past the list.
      piece = next < c.pieces.size() ? c.pieces[next++] : std::string();
    });
    // The steps share the stream, so their order matters: from "19991\n" width 4 takes 1999, width
    // 2 takes the 1, and the LF stays.
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // Set afresh for each step, so that a number from the step before cannot pass for this
      // one's.
      uint32_t value = 0;
      Scan got = dos::scan_unsigned(in, c.steps[i].width, value);
      EXPECT_EQ(got, c.steps[i].result) << c.name << ", step " << i;
      if (got == Scan::number) {
        EXPECT_EQ(value, c.steps[i].value) << c.name << ", step " << i;
      }
    }
    // A number leaves its LF in the stream, while text that is not a number takes its whole line
    // with it.
    EXPECT_EQ(in.unread(), c.left) << c.name;
    EXPECT_EQ(next, c.pieces.size()) << c.name << ": no piece taken before it was needed";
  }
}

// A line far longer than any piece: its digits and its text are read as they come.
TEST(NumberReader, ALongLineIsReadPieceByPiece) {
  // 4096 times 256 is 1,048,576 fill characters, then the last piece as number 257. The zeros must
  // not count as overflow, and the nines must stay at the largest value however many follow.
  const size_t PIECE = 4096, PIECES = 256;
  struct Long {
    const char* name;
    char fill;
    std::string end;  // the last piece
    Step step;
    std::string left;
  };
  const Long cases[] = {
      {"leading zeros, then the amount", '0', "1234\n", {0, Scan::number, 1234}, "\n"},
      {"digits beyond 32 bits", '9', "\n", {0, Scan::number, MAX}, "\n"},
      {"text that is not a number", 'x', "5\n", {0, Scan::not_a_number}, ""},
  };
  for (const Long& c : cases) {
    size_t given = 0;
    dos::InputStream in([&](std::string& piece) {
      ++given;
      // After the line's last piece comes "7\n" each time, never an empty piece, so a scan that
      // read on would show it in both the count and the unread text.
      piece = given <= PIECES ? std::string(PIECE, c.fill) : given == PIECES + 1 ? c.end : "7\n";
    });
    uint32_t value = 0;
    EXPECT_EQ(dos::scan_unsigned(in, c.step.width, value), c.step.result) << c.name;
    if (c.step.result == Scan::number) {
      EXPECT_EQ(value, c.step.value) << c.name;
    }
    EXPECT_EQ(in.unread(), c.left) << c.name;
    EXPECT_EQ(given, PIECES + 1) << c.name << ": the next line stays where it is";
  }
}

}  // namespace
