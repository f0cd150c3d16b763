// The program on a pseudo-terminal, drawn by a real terminal emulator, as a person sees it.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/run.h"

namespace {

const std::string MENU_PROMPT = "どれにしますか（１－３）";

bool terminal_is_sane(const PtySession& s) {
  struct termios t = s.terminal_settings();
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL);
}

TEST(TerminalSession, TheMenuIsDrawnAtItsPlacesWithTheCursorHidden) {
  TempDir dir;
  PtySession s({}, dir.path());
  ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT)) << s.output();
  const VtermScreen& t = s.screen();
  EXPECT_TRUE(t.alternate_screen());
  EXPECT_EQ(t.row(1), " ヴィオラナ１ユーティリティー「ミヌエタ」 ver1.1");
  EXPECT_EQ(t.fg_at(1, 1), 11);
  // ※ is drawn one column wide here, as tmux does; the blank after it keeps the columns.
  EXPECT_EQ(t.row(8),
            std::string(15, ' ') + as_drawn("※ 　　　　　　１：内　容　確　認　　　　　　　※"));
  EXPECT_EQ(t.at(8, 61), "※");
  EXPECT_EQ(t.at(14, 61), "※");
  EXPECT_EQ(t.row(22), " " + MENU_PROMPT);
  EXPECT_EQ(t.row(24), "") << "the function-key line is hidden";
  EXPECT_FALSE(t.cursor_visible());
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(TerminalSession, EveryWayOutLeavesTheTerminalSane) {
  struct Way {
    const char* name;
    std::string keys;
    int signal;
    bool ok;
  };
  const Way ways[] = {
      {"choice 3", "3", 0, true},
      {"Ctrl-C", "\x03", 0, false},
      {"SIGTERM", "", SIGTERM, false},
      {"SIGHUP", "", SIGHUP, false},
  };
  for (const Way& w : ways) {
    TempDir dir;
    PtySession s({}, dir.path());
    ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT)) << w.name;
    EXPECT_FALSE(terminal_is_sane(s)) << w.name << ": raw while running";
    s.type("45x");  // refused keys first
    if (w.signal != 0) {
      s.wait_for_text(22, MENU_PROMPT);
      s.kill(w.signal);
    } else {
      s.type(w.keys);
    }
    int status = s.wait_exit();
    EXPECT_EQ(status == 0, w.ok) << w.name << ": status " << status;
    EXPECT_TRUE(terminal_is_sane(s)) << w.name;
    EXPECT_FALSE(s.screen().alternate_screen()) << w.name;
    EXPECT_TRUE(s.screen().cursor_visible()) << w.name;
    EXPECT_FALSE(file_exists(dir.file("cntl.sv"))) << w.name;
  }
}

TEST(TerminalSession, ResizeRedrawsAndATooSmallWindowGetsANotice) {
  PtySession s({}, ".");
  ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT));
  s.resize(20, 60);
  EXPECT_TRUE(s.wait_for_text(0, "80x24"));
  s.resize(24, 80);
  EXPECT_TRUE(s.wait_for_text(22, MENU_PROMPT));
  EXPECT_TRUE(s.wait_for_text(6, "メニュー"));
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace

namespace {

std::string some_save() { return std::string(5699, '\x42'); }

TEST(TerminalSession, CtrlCAtEveryWaitEndsAtOnceWithTheSaveUntouched) {
  struct Stop {
    const char* name;
    std::string keys;
    std::string shown;  // on row 23 once the program waits there
  };
  const Stop stops[] = {
      {"the menu", "", "どれにしますか"},
      {"the disk prompt", "1", "Ｂドライブにディスクをいれてください。"},
      {"the view", "1k", ""},
      {"the year question", "2k", "ゲーム年をいれてください。"},
      {"a half-typed answer", "2k19", "ゲーム年をいれてください。19"},
      {"the money question", "2k2000\r1\r1\r", "所持金をいれてください。"},
      {"the confirmation", "2k2000\r1\r1\r5\r", "この内容で変更しますか。"},
      {"the disk prompt of the store", "2k2000\r1\r1\r5\ry",
       "Ｂドライブにディスクをいれてください。"},
  };
  for (const Stop& stop : stops) {
    TempDir dir;
    write_file(dir.file("cntl.sv"), some_save());
    PtySession s({}, dir.path());
    ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT)) << stop.name;
    s.type(stop.keys);
    if (stop.shown.empty()) {
      ASSERT_TRUE(s.wait_for_text(5, "ゲーム年")) << stop.name;
    } else {
      ASSERT_TRUE(s.wait_for_text(22, stop.shown)) << stop.name;
    }
    s.type("\x03");
    EXPECT_EQ(s.wait_exit(), 130) << stop.name;
    EXPECT_TRUE(terminal_is_sane(s)) << stop.name;
    EXPECT_FALSE(s.screen().alternate_screen()) << stop.name;
    EXPECT_EQ(read_file(dir.file("cntl.sv")), some_save()) << stop.name;
  }
}

TEST(TerminalSession, ATerminalThatGoesAwayEndsTheProgram) {
  const std::pair<std::string, std::string> waits[] = {
      {"", MENU_PROMPT}, {"2k19", "ください。19"}, {"2k2000\r1\r1\r5\r", "この内容で"}};
  for (const auto& [keys, shown] : waits) {
    TempDir dir;
    write_file(dir.file("cntl.sv"), some_save());
    PtySession s({}, dir.path());
    ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT));
    s.type(keys);
    ASSERT_TRUE(s.wait_for_text(22, shown));
    s.hang_up();
    EXPECT_NE(s.wait_exit(), -1) << "keys " << keys << ": still running";
    EXPECT_EQ(read_file(dir.file("cntl.sv")), some_save()) << keys;
  }
}

}  // namespace

namespace {

TEST(TerminalSession, KeysOfTwoBytesAreRefusedByteByByte) {
  PtySession s({}, ".");
  ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT));
  s.type("３\x1bOP\x1b[A");  // a full-width 3, F1 (ESC S), the up arrow (0x0B)
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
