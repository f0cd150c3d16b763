// Whole sessions with piped streams: the exact bytes the utility writes.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/cp932.h"
#include "tests/support/run.h"
#include "tests/support/screens.h"

namespace {

using screens::end;
using screens::menu;
using screens::menu_prompt;
using screens::start;

TEST(MenuSession, QuitAtOnce) {
  TempDir dir;
  RunResult r = run_piped({}, "3", dir.path());
  EXPECT_EQ(r.out, start() + menu() + end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(file_exists(dir.file("cntl.sv")));
}

// Read from what the program wrote, not from the expected screens: each text it writes at
// column 16 of rows 7 to 15 is a row of the box, 48 columns (CP932 bytes) from ※ to ※.
TEST(MenuSession, EveryBoxRowIs48Columns) {
  RunResult r = run_piped({}, "3", ".");
  const std::regex placed("\x1b\\[(\\d+); (\\d+)H([^\x1b]*)");
  const std::string mark = cp932("※");
  int rows = 0;
  for (std::sregex_iterator m(r.out.begin(), r.out.end(), placed), none; m != none; ++m) {
    int row = std::stoi((*m)[1]), column = std::stoi((*m)[2]);
    if (column != 16 || row < 7 || row > 15) continue;
    std::string text = (*m)[3];
    EXPECT_EQ(row, 7 + rows) << "rows in order, none left out";
    EXPECT_EQ(text.size(), 48u) << "row " << row;
    EXPECT_EQ(text.substr(0, 2), mark) << "row " << row;
    EXPECT_EQ(text.substr(text.size() - 2), mark) << "row " << row;
    ++rows;
  }
  EXPECT_EQ(rows, 9);
}

TEST(MenuSession, RefusedKeysWriteThePromptAgainAndNothingElse) {
  // Digits 0 and 4 to 9, letters, blank, signs, controls: each one prompt more.
  std::string refused = "0456789aZ +-\t\r\n\x1b\x7f";
  RunResult r = run_piped({}, refused + "3", ".");
  std::string expected = start() + menu();
  for (size_t i = 0; i < refused.size(); ++i) expected += menu_prompt();
  EXPECT_EQ(r.out, expected + end());
  EXPECT_EQ(r.status, 0);
}

TEST(MenuSession, BothBytesOfAShiftJisKeyAreRefusedOneByOne) {
  RunResult r = run_piped({}, cp932("３") + "3", ".");
  EXPECT_EQ(r.out, start() + menu() + menu_prompt() + menu_prompt() + end());
}

TEST(MenuSession, EndOfInputEndsTheProgramWithNothingMoreWritten) {
  RunResult r = run_piped({}, "x", ".");
  EXPECT_EQ(r.out, start() + menu() + menu_prompt());
  EXPECT_NE(r.status, 0);
}

TEST(MenuSession, CtrlCIsTheBreak) {
  TempDir dir;
  RunResult r = run_piped({},
                          "\x03"
                          "3",
                          dir.path());
  EXPECT_EQ(r.out, start() + menu() + "^C\r\n");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(file_exists(dir.file("cntl.sv")));
}

// What a stream must hold; an empty text means the stream stays empty.
void expect_holds(const std::string& stream, const std::string& part, const std::string& what) {
  if (part.empty()) {
    EXPECT_EQ(stream, "") << what;
  } else {
    EXPECT_NE(stream.find(part), std::string::npos) << what << ": " << stream;
  }
}

TEST(HostOptions, AreReadBeforeTheUtilityStarts) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has, err_has;
  };
  const Case cases[] = {
      {{"--help"}, 0, "--drive-b PATH", ""},
      {{"--version"}, 0, "re-creates ver1.1 of the original", ""},
      {{"--frobnicate"}, 2, "", "usage: minueta"},
      {{"extra", "more"}, 2, "", "usage: minueta"},
  };
  for (const auto& c : cases) {
    RunResult r = run_piped(c.args, "3", ".");
    EXPECT_EQ(r.status, c.status) << c.args[0];
    expect_holds(r.out, c.out_has, c.args[0] + ", standard output");
    expect_holds(r.err, c.err_has, c.args[0] + ", standard error");
    EXPECT_EQ(r.out.find(start()), std::string::npos) << c.args[0] << ": the utility started";
  }
}

}  // namespace
