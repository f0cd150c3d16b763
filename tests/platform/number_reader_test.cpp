/*
 * Runs typed lines through dos::scan_unsigned and checks the answers it gives. A row of the table
 * is one typing session: its lines reach a fresh dos::InputStream as the stream asks for them, and
 * its steps scan that one stream in order, so what a step leaves is what the next step reads. The
 * row ends by checking the unread text and how many lines were taken.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/dos/stdin.h"
#include "tests/support/cp932.h"

namespace {

using dos::Scan;

struct Step {
  // The most characters a number may take, its sign included but not the blanks before it; 0 sets
  // no limit.
  int width;
  Scan result;
  // Compared only when the result is a number, so other steps leave it out.
  uint32_t value = 0;
};

struct Case {
  const char* name;
  std::vector<std::string> lines;  // as typed, one Enter each
  std::vector<Step> steps;
  std::string left;  // what stays in the stream after the last step
};

// Larger amounts stop here rather than wrap: 4294967296 gives MAX, not 0, and a minus before such
// an amount does not negate it.
const uint32_t MAX = UINT32_MAX;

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
    {"a minus negates in 32 bits", {"-5\n"}, {{4, Scan::number, 0u - 5u}}, "\n"},
    {"minus zero is zero", {"-0\n"}, {{0, Scan::number, 0}}, "\n"},
    {"2 to the 32nd reads as the largest", {"4294967296\n"}, {{0, Scan::number, MAX}}, "\n"},
    {"any longer amount too, signed or not",
     {"-99999999999999999999 7\n"},
     {{0, Scan::number, MAX}},
     " 7\n"},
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
};

TEST(NumberReader, TypedInputGivesTheseAnswersAndLeavesTheRest) {
  for (const Case& c : CASES) {
    size_t next = 0;
    // Once the lines run out the source gives an empty string, which means the end of input; an
    // empty typed line still carries its LF.
    dos::InputStream in([&] { return next < c.lines.size() ? c.lines[next++] : std::string(); });
    for (size_t i = 0; i < c.steps.size(); ++i) {
      uint32_t value = 0;
      Scan got = dos::scan_unsigned(in, c.steps[i].width, value);
      EXPECT_EQ(got, c.steps[i].result) << c.name << ", step " << i;
      if (got == Scan::number) {
        EXPECT_EQ(value, c.steps[i].value) << c.name << ", step " << i;
      }
    }
    EXPECT_EQ(in.unread(), c.left) << c.name;
    EXPECT_EQ(next, c.lines.size()) << c.name << ": no line taken before it was needed";
  }
}

}  // namespace
