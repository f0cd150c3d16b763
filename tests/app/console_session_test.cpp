// A whole session in a terminal window, checked by its texts and keys only: the same test runs
// the Windows build in Wine's console, which keeps cells of its own and misplaces wide
// characters, so no column is compared here (the renderer's tests and the terminal session
// tests hold the columns).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "tests/support/images.h"
#include "tests/support/run.h"
#include "tests/support/tmux.h"

namespace {

std::string save_bytes() {
  std::string bytes(5699, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 17 + 3);
  return bytes;
}

TEST(ConsoleSession, AViewAChangeTypedWithBackspaceAndQuit) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  TmuxSession s({}, dir.path());
  ASSERT_TRUE(s.wait_for_text("どれにしますか（１－３）")) << s.screen();
  EXPECT_NE(s.screen().find("メニュー"), std::string::npos) << s.screen();
  EXPECT_NE(s.screen().find("ver1.1"), std::string::npos) << s.screen();
  s.keys({"1"});
  ASSERT_TRUE(s.wait_for_text("Ｂドライブにディスクをいれてください。")) << s.screen();
  s.keys({"k"});
  ASSERT_TRUE(s.wait_for_text("万円")) << s.screen();
  s.keys({"k"});
  ASSERT_TRUE(s.wait_for_text("どれにしますか")) << s.screen();
  s.keys({"2", "k"});
  ASSERT_TRUE(s.wait_for_text("ゲーム年をいれて")) << s.screen();
  // Typed ahead: the later questions differ from the earlier ones in a cell or two, and only
  // those are sent, which Wine's console puts at places of its own. The file shows what the
  // keys did.
  // A full-width character, and Backspace that takes both its bytes: had it been lost, the second
  // Backspace would take a digit.
  s.keys({"1", "9", "9", "8", "BSpace", "ア", "BSpace", "9", "Enter", "1", "2", "Enter", "4",
          "Enter", "3", "0", "0", "Enter"});
  ASSERT_TRUE(s.wait_for_text("この内容で変更しますか")) << s.screen();
  EXPECT_NE(s.screen().find("1999年"), std::string::npos) << s.screen();
  EXPECT_NE(s.screen().find("300万円"), std::string::npos) << s.screen();
  // The disk prompt and the menu come back over texts of the same length: typed ahead too.
  s.keys({"y", "k", "3"});
  EXPECT_EQ(s.wait_exit(), 0) << s.screen();
  std::string after = read_file(dir.file("cntl.sv"));
  std::string expected = save_bytes();
  uint16_t year_index = 7, month_week = 47;
  uint32_t money = 300;
  std::memcpy(expected.data() + 14, &year_index, 2);
  std::memcpy(expected.data() + 18, &month_week, 2);
  std::memcpy(expected.data() + 51, &money, 4);
  EXPECT_EQ(after, expected);
}

TEST(ConsoleSession, CtrlCIsTheBreak) {
  TempDir dir;
  TmuxSession s({}, dir.path());
  ASSERT_TRUE(s.wait_for_text("どれにしますか")) << s.screen();
  s.keys({"C-c"});
  EXPECT_EQ(s.wait_exit(), 130);
  EXPECT_EQ(s.screen().find("どれにしますか"), std::string::npos) << "the user's screen is back";
}

}  // namespace

namespace {

const std::string KEEP_OPEN = "Press any key to close this window.";

// On Windows a console window made for minueta alone (Explorer, a shortcut, a drop) would close
// with the line that says why it ended; Wine gives a program started from a Unix terminal a
// console of its own too. A terminal, and a console the player opened, stay by themselves.
TEST(ConsoleSession, AnEndingWithALineToReadWaitsForAKeyInAWindowOfItsOwn) {
  struct Ending {
    const char* name;
    std::vector<std::string> args, keys;
    std::string said;  // the line to read, shown after `keys`
    std::vector<std::string> ending_keys;
    int status;
    bool waits;
  };
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("cntl.sv").c_str(), 0755), 0);  // a save that cannot be read
  write_file(dir.file("ディスク.hdm"), make_volume(KIND_2HD, {}));
  // A Japanese name comes out as typed whatever the console's code page: in UTF-16.
  const Ending endings[] = {
      {"a refused drive B", {"--drive-b", "missing"}, {}, "cannot use 'missing'", {}, 2, true},
      {"a refused drive B in Japanese", {"ヴィオラナ"}, {}, "cannot use 'ヴィオラナ'", {}, 2, true},
      {"--find", {"--find"}, {}, "ディスク.hdm: raw 2HD image, no CNTL.SV", {}, 1, true},
      {"--help", {"--help"}, {}, "130 after Ctrl-C", {}, 0, true},
      {"a wrong option", {"--colour"}, {}, "usage: minueta", {}, 2, true},
      {"an Abort", {}, {"1", "k"}, "Retry?", {"a"}, 3, true},
      {"3 at the menu", {}, {}, "", {"3"}, 0, false},
      {"Ctrl-C", {}, {}, "", {"C-c"}, 130, false},
  };
  bool windows = runs_windows_build();
  for (const Ending& e : endings) {
    TmuxSession s(e.args, dir.path());
    if (e.args.empty()) {
      ASSERT_TRUE(s.wait_for_text("どれにしますか")) << e.name << s.screen();
    }
    s.keys(e.keys);
    if (!e.said.empty()) {
      ASSERT_TRUE(s.wait_for_text(e.said)) << e.name << s.screen();
    }
    s.keys(e.ending_keys);
    if (windows && e.waits) {
      ASSERT_TRUE(s.wait_for_text(KEEP_OPEN)) << e.name << s.screen();
      EXPECT_NE(s.screen().find(e.said), std::string::npos) << e.name << ": shown with the line";
      EXPECT_EQ(s.wait_exit(500), -1) << e.name << ": it waits";
      s.keys({"x"});
    }
    EXPECT_EQ(s.wait_exit(), e.status) << e.name << s.screen();
    if (!windows || !e.waits) {
      EXPECT_EQ(s.screen().find(KEEP_OPEN), std::string::npos) << e.name << s.screen();
    }
  }
}

// A console the player opened holds its shell too: nothing waits there.
TEST(ConsoleSession, FromAConsoleThePlayerOpenedNothingWaits) {
  if (!runs_windows_build()) GTEST_SKIP() << "cmd is Windows's";
  TempDir dir;
  std::vector<std::string> words = program_command();
  words.insert(words.end() - 1, {"cmd", "/c"});
  words.insert(words.end(), {"--drive-b", "missing"});
  TmuxSession s({}, dir.path(), 25, 80, words);
  EXPECT_EQ(s.wait_exit(20000), 2) << s.screen();
  EXPECT_TRUE(s.wait_for_text("cannot use 'missing'")) << s.screen();
  EXPECT_EQ(s.screen().find(KEEP_OPEN), std::string::npos) << s.screen();
}

}  // namespace
