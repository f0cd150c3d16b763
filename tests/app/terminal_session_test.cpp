// The program on a pseudo-terminal, drawn by a real terminal emulator, as a person sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/charset.h"
#include "platform/host/posix/signals.h"
#include "tests/support/images.h"
#include "tests/support/run.h"
#include "tests/support/screens.h"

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
  const EmulatedTerminal& t = s.screen();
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

// Where standard output goes: the terminal, a pipe whose reader read a little and went away
// (minueta | head -c 16), or a device that takes nothing.
enum class Out { terminal, gone_reader, full };

void no_core_files() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// The first real-time signal the running program catches, from /proc: its C library's SIGRTMIN,
// which need not be this one's (musl keeps 32 to 34 for itself, glibc 32 and 33); 0 for none.
int first_real_time_signal_caught(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    for (int sig = 32; sig < 64; ++sig)
      if (caught >> (sig - 1) & 1) return sig;
  }
  return 0;
}

int programs_first_real_time_signal() {
  TempDir dir;
  PtySession s({}, dir.path());
  EXPECT_TRUE(s.wait_for_text(22, MENU_PROMPT));
  int first = first_real_time_signal_caught(s.pid());
  s.type("3");
  s.wait_exit();
  return first;
}

TEST(TerminalSession, EveryWayOutLeavesTheTerminalSane) {
  struct Way {
    std::string name;
    std::string keys;
    int signal;
    int status;
    Out out = Out::terminal;
    std::string said = "";  // on standard error
  };
  std::vector<Way> ways = {
      {"choice 3", "3", 0, 0},
      {"Ctrl-C", "\x03", 0, 130},
      {"stdout a pipe whose reader has gone", "", 0, 4, Out::gone_reader,
       "minueta: cannot write to standard output: Broken pipe"},
      {"stdout on /dev/full", "3", 0, 4, Out::full,
       "minueta: cannot write to standard output: No space left on device"},
  };
  // Every signal that ends the process by default, sent from outside, faults included; of the
  // real-time ones, the first the program's C library leaves to it, and the last.
  int first_real_time = programs_first_real_time_signal();
  ASSERT_GE(first_real_time, SIGRTMIN) << "no real-time signal is caught";
  ASSERT_LE(first_real_time, 35) << "no C library keeps more than 32 to 34 for itself";
  for (const auto& list : {host::ending_signals(), host::fault_signals()})
    for (int sig : list)
      if (sig < SIGRTMIN || sig == first_real_time || sig >= SIGRTMAX)
        ways.push_back({strsignal(sig), "", sig, 128 + sig});
  for (const Way& w : ways) {
    TempDir dir;
    int out[2] = {-1, -1};
    if (w.out == Out::gone_reader) {
      ASSERT_EQ(pipe(out), 0);
    }
    PtySession s({}, dir.path(), 25, 80, [&] {
      no_core_files();
      if (w.out == Out::gone_reader) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
      }
      if (w.out == Out::full) dup2(open("/dev/full", O_WRONLY), 1);
    });
    if (w.out == Out::terminal) {
      ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT)) << w.name;
      EXPECT_FALSE(terminal_is_sane(s)) << w.name << ": raw while running";
    }
    if (w.out == Out::gone_reader) {
      close(out[1]);
      char first[16];
      ASSERT_EQ(read(out[0], first, sizeof first), 16) << "the menu is written";
      close(out[0]);
      ASSERT_TRUE(s.wait_for([&](const EmulatedTerminal&) { return !terminal_is_sane(s); }));
    }
    s.type("45x");  // refused keys first
    if (w.signal != 0) {
      s.wait_for_text(22, MENU_PROMPT);
      s.kill(w.signal);
    } else {
      s.type(w.keys);
    }
    int status = s.wait_exit();
    EXPECT_EQ(status, w.status) << w.name;
    EXPECT_TRUE(terminal_is_sane(s)) << w.name;
    EXPECT_FALSE(s.screen().alternate_screen()) << w.name;
    EXPECT_TRUE(s.screen().cursor_visible()) << w.name;
    EXPECT_FALSE(file_exists(dir.file("cntl.sv"))) << w.name;
    if (!w.said.empty()) {
      // Keys typed after the end are the terminal's own echo.
      EXPECT_EQ(screens::count(s.output(), w.said + "\r\n"), 1u) << w.name << ": " << s.output();
      EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << w.name << ": nothing drawn";
    }
  }
}

// Here no shell waits to continue the program (its process group is orphaned), so the system
// drops the stop: the program takes the terminal back at once rather than run on in cooked mode.
TEST(TerminalSession, AStopThatCannotHappenLeavesTheProgramRunningInRawMode) {
  PtySession s({}, ".");
  ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT));
  size_t mark = s.output().size();
  s.kill(SIGTSTP);
  ASSERT_TRUE(s.wait_for([&](const EmulatedTerminal& t) {
    size_t left = s.output().find("\x1b[?1049l", mark);
    return left != std::string::npos &&
           s.output().find("ヴィオラナ１", left) != std::string::npos && t.alternate_screen() &&
           t.row(22).find(MENU_PROMPT) != std::string::npos;
  })) << "given back, then taken again and drawn afresh";
  EXPECT_FALSE(terminal_is_sane(s));
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_TRUE(terminal_is_sane(s));
}

TEST(TerminalSession, KeysTypedWhileOnlyTheSizeNoticeShowsRingTheBellAndDoNothing) {
  TempDir dir;
  std::string save(5699, '\x42');
  write_file(dir.file("cntl.sv"), save);
  PtySession s({}, dir.path());
  ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT));
  s.resize(20, 60);
  ASSERT_TRUE(s.wait_for_text(0, "80x24"));
  size_t mark = s.output().size();
  const std::string blind = "2k2000\r1\r1\r5\ryk";  // a whole change, typed blind
  s.type(blind);
  ASSERT_TRUE(s.wait_for([&](const EmulatedTerminal&) {
    return screens::count(s.output().substr(mark), "\a") == blind.size();
  })) << "one bell for each key";
  s.resize(24, 80);
  ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT));
  EXPECT_TRUE(s.wait_for_text(6, "メニュー")) << "the menu, still waiting for its key";
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("cntl.sv")), save);
}

// The notice offers 3 to quit: at the menu, and at the disk prompt before anything is read (a
// load would make the missing save).
TEST(TerminalSession, ThreeAtTheSizeNoticeQuitsWithNothingRead) {
  for (const std::string& before : {std::string(), std::string("1")}) {
    TempDir dir;
    PtySession s({}, dir.path());
    ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT));
    s.type(before);
    if (!before.empty()) {
      ASSERT_TRUE(s.wait_for_text(22, "Ｂドライブにディスクをいれてください。"));
    }
    s.resize(20, 60);
    ASSERT_TRUE(s.wait_for_text(1, "press 3 to quit")) << before;
    s.type("3");
    EXPECT_EQ(s.wait_exit(), 0) << before;
    EXPECT_TRUE(terminal_is_sane(s)) << before;
    EXPECT_FALSE(file_exists(dir.file("cntl.sv"))) << before;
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
  TempDir dir;
  write_file(dir.file("cntl.sv"), some_save());
  PtySession s({}, dir.path());
  ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT));
  std::vector<std::string> menu_rows;
  for (int r = 0; r < 22; ++r) menu_rows.push_back(s.screen().row(r));
  s.type("３\x1bOP\x1b[A");  // a full-width 3, F1 (ESC S), the up arrow (0x0B): five bytes
  s.type("1");
  ASSERT_TRUE(s.wait_for_text(22, "Ｂドライブにディスクをいれてください。"))
      << "the menu refused all five and took the next key";
  for (int r = 0; r < 22; ++r) EXPECT_EQ(s.screen().row(r), menu_rows[r]) << "row " << r;
  // One key of two bytes answers two waits: its first byte the disk prompt, its second the key
  // the contents wait for, and the menu is back.
  s.type("３");
  ASSERT_TRUE(s.wait_for_text(22, MENU_PROMPT));
  EXPECT_EQ(s.screen().row(1), menu_rows[1]);
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("cntl.sv")), some_save());
}

}  // namespace

namespace {

TEST(TerminalSession, ATerminalThatCannotMoveItsCursorIsToldSoAndNothingElse) {
  struct Case {
    const char* term;  // null: unset
    std::string said;
  };
  const std::string needs =
      ": the screen needs a terminal that can move its cursor\r\n"
      "(piped input and output still work)\r\n";
  const Case cases[] = {{nullptr, "minueta: TERM is not set" + needs},
                        {"", "minueta: TERM is not set" + needs},
                        {"dumb", "minueta: TERM is dumb" + needs}};
  for (const Case& c : cases) {
    std::string name = c.term ? std::string("TERM=") + c.term : "no TERM";
    TempDir dir;
    PtySession s({}, dir.path(), 25, 80, [&] {
      if (c.term == nullptr) {
        unsetenv("TERM");
      } else {
        setenv("TERM", c.term, 1);
      }
    });
    EXPECT_EQ(s.wait_exit(), 4) << name;
    EXPECT_EQ(s.output(), c.said) << name << ": no escape sequence before or after it";
    EXPECT_TRUE(terminal_is_sane(s)) << name;
    EXPECT_FALSE(file_exists(dir.file("cntl.sv"))) << name;
  }
  // Piped, nothing is drawn: the screen's bytes go out as they are.
  TempDir dir;
  write_file(dir.file("cntl.sv"), some_save());
  RunResult dumb = run_piped({}, "1kk3", dir.path(), [] { setenv("TERM", "dumb", 1); });
  RunResult xterm = run_piped({}, "1kk3", dir.path());
  EXPECT_EQ(dumb.status, 0);
  EXPECT_EQ(dumb.out, xterm.out);
  EXPECT_EQ(dumb.err, "");
}

// Locales made with Debian's localedef into a folder of their own, which glibc finds through
// LOCPATH; a C library that reads only the locale's name needs none of them.
const std::string& made_locales() {
  static TempDir dir;
  static bool made = [] {
    struct Made {
      const char* name;
      const char* source;
      const char* charmap;
    };
    for (const Made& m : {Made{"ja_JP.UTF-8", "ja_JP", "UTF-8"},
                          {"ja_JP.eucJP", "ja_JP", "EUC-JP"},
                          {"ja_JP.SJIS", "ja_JP", "SHIFT_JIS"},
                          {"fr_FR.ISO-8859-1", "fr_FR", "ISO-8859-1"}}) {
      // -c: Shift JIS is not ASCII at 0x5C and 0x7E, which localedef warns of.
      ToolResult r =
          run_tool({"localedef", "-c", "-i", m.source, "-f", m.charmap, dir.file(m.name)});
      if (!file_exists(dir.file(m.name) + "/LC_CTYPE")) return false;
      (void)r;
    }
    return true;
  }();
  static const std::string none;
  return made ? dir.path() : none;
}

TEST(TerminalSession, TheScreenIsInTheCharsetOfTheLocale) {
  if (!file_exists("/usr/share/i18n/locales/ja_JP")) GTEST_SKIP() << "needs Debian's locales";
  const std::string& locales = made_locales();
  ASSERT_FALSE(locales.empty()) << "localedef made no locales";
  struct Case {
    std::vector<std::pair<const char*, const char*>> variables;
    const char* charset;
  };
  const Case cases[] = {
      {{}, "UTF-8"},
      {{{"LC_ALL", "C"}}, "UTF-8"},
      {{{"LANG", "POSIX"}}, "UTF-8"},
      {{{"LANG", "C.UTF-8"}}, "UTF-8"},
      {{{"LANG", "ja_JP.UTF-8"}}, "UTF-8"},
      {{{"LANG", "ja_JP.eucJP"}}, "EUC-JP"},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_CTYPE", "ja_JP.eucJP"}}, "EUC-JP"},
      {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_CTYPE", "ja_JP.eucJP"}}, "UTF-8"},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "ja_JP.eucJP"}}, "EUC-JP"},
      {{{"LANG", "ja_JP.SJIS"}}, "SHIFT_JIS"},
      {{{"LANG", "fr_FR.ISO-8859-1"}}, "UTF-8"},  // it lacks the screen's characters
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& [variable, value] : c.variables)
      name += std::string(variable) + "=" + value + " ";
    host::Converter to_charset(c.charset, "UTF-8");
    std::string title, prompt;
    ASSERT_EQ(to_charset.convert("ヴィオラナ１ユーティリティー", title),
              host::Converter::Result::done);
    ASSERT_EQ(to_charset.convert("どれにしますか", prompt), host::Converter::Result::done);
    TempDir dir;
    PtySession s({}, dir.path(), 25, 80, [&] {
      for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(variable);
      setenv("LOCPATH", locales.c_str(), 1);
      // glibc keeps the locale path it parsed from LOCPATH for the life of the process, which
      // LeakSanitizer would report at the end.
      const char* asan = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
      for (const auto& [variable, value] : c.variables) setenv(variable, value, 1);
    });
    EXPECT_TRUE(s.wait_for([&](const EmulatedTerminal&) {
      return s.output().find(prompt) != std::string::npos;
    })) << name
        << "in " << c.charset;
    EXPECT_NE(s.output().find(title), std::string::npos) << name << "in " << c.charset;
    s.type("3");
    EXPECT_EQ(s.wait_exit(), 0) << name;
  }
}

}  // namespace
