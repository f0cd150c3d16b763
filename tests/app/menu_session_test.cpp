// Whole sessions with piped streams: the exact bytes the utility writes.
#include <gtest/gtest.h>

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

TEST(MenuSession, EveryBoxRowIs48Columns) {
  for (const char* row :
       {"※※※※※※※※※※メニュー※※※※※※※※※※", "※　　　　　　３：終　　　　　了　　　　　　　※"})
    EXPECT_EQ(cp932(row).size(), 48u);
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

struct OptionCase {
  std::vector<std::string> args;
  int status;
  std::string out_has, err_has;
};

TEST(HostOptions, AreReadBeforeTheUtilityStarts) {
  const OptionCase cases[] = {
      {{"--help"}, 0, "--drive-b DIR", ""},
      {{"--version"}, 0, "minueta 1.1", ""},
      {{"--frobnicate"}, 2, "", "usage: minueta"},
      {{"extra"}, 2, "", "usage: minueta"},
  };
  for (const auto& c : cases) {
    RunResult r = run_piped(c.args, "3", ".");
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.args[0];
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.args[0];
    if (c.status != 0) {
      EXPECT_EQ(r.out, "") << c.args[0];
    }
  }
}

}  // namespace
