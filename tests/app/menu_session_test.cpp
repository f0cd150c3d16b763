// Whole sessions with piped streams: the exact bytes the utility writes.
#include <gtest/gtest.h>

#include "tests/support/cp932.h"
#include "tests/support/run.h"

namespace {

const std::string E = "\x1b";

std::string at(int column, int row) {
  return E + "[" + std::to_string(row) + "; " + std::to_string(column) + "H";
}

const std::string START = E + "[>1h" + E + "[>3l" + E + "[>1h";
const std::string MENU_PROMPT = at(2, 23) + cp932("どれにしますか（１－３）");
const std::string MENU =
    E + "[2J" + at(2, 2) + cp932("ヴィオラナ１ユーティリティー「ミヌエタ」 ver1.1") + at(2, 3) +
    cp932("セーブファイル cntl.sv のゲーム年・月・週と所持金を表示、変更します。") + at(16, 7) +
    cp932("※※※※※※※※※※メニュー※※※※※※※※※※") + at(16, 8) +
    cp932("※　　　　　　　　　　　　　　　　　　　　　　※") + at(16, 9) +
    cp932("※　　　　　　１：内　容　確　認　　　　　　　※") + at(16, 10) +
    cp932("※　　　　　　　　　　　　　　　　　　　　　　※") + at(16, 11) +
    cp932("※　　　　　　２：変　更　記　録　　　　　　　※") + at(16, 12) +
    cp932("※　　　　　　　　　　　　　　　　　　　　　　※") + at(16, 13) +
    cp932("※　　　　　　３：終　　　　　了　　　　　　　※") + at(16, 14) +
    cp932("※　　　　　　　　　　　　　　　　　　　　　　※") + at(16, 15) +
    cp932("※※※※※※※※※※※※※※※※※※※※※※※※") + MENU_PROMPT;
// Mode 3 writes the same two sequences as mode 85; then the key line comes back.
const std::string END = E + "[>1h" + E + "[>3l" + E + "[>1l";

TEST(MenuSession, QuitAtOnce) {
  TempDir dir;
  RunResult r = run_piped({}, "3", dir.path());
  EXPECT_EQ(r.out, START + MENU + END);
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
  std::string expected = START + MENU;
  for (size_t i = 0; i < refused.size(); ++i) expected += MENU_PROMPT;
  EXPECT_EQ(r.out, expected + END);
  EXPECT_EQ(r.status, 0);
}

TEST(MenuSession, BothBytesOfAShiftJisKeyAreRefusedOneByOne) {
  RunResult r = run_piped({}, cp932("３") + "3", ".");
  EXPECT_EQ(r.out, START + MENU + MENU_PROMPT + MENU_PROMPT + END);
}

TEST(MenuSession, EndOfInputEndsTheProgramWithNothingMoreWritten) {
  RunResult r = run_piped({}, "x", ".");
  EXPECT_EQ(r.out, START + MENU + MENU_PROMPT);
  EXPECT_NE(r.status, 0);
}

TEST(MenuSession, CtrlCIsTheBreak) {
  TempDir dir;
  RunResult r = run_piped({},
                          "\x03"
                          "3",
                          dir.path());
  EXPECT_EQ(r.out, START + MENU + "^C\r\n");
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
