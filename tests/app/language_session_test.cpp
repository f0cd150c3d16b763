// minueta's own lines in the player's language, under real locales: the screen itself is the
// original program's and stays byte for byte the same in every one.
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <sys/stat.h>
#include <wchar.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/cp932.h"
#include "tests/support/run.h"
#include "tests/support/tmux.h"

namespace {

struct Locale {
  const char* lang;     // LANG, with nothing else set
  const char* charset;  // the character set its lines come in; null for English
};
const Locale C = {"C", nullptr};
const Locale UTF8 = {"ja_JP.UTF-8", "UTF-8"};
const Locale EUC = {"ja_JP.eucJP", "EUC-JP"};

bool installed(const char* lang) {
  locale_t l = newlocale(LC_ALL_MASK, lang, nullptr);
  if (l != nullptr) freelocale(l);
  return l != nullptr;
}

// The child's language variables, as a player's shell sets them.
std::function<void()> language(const char* lang, const char* language = nullptr,
                               const char* lc_all = nullptr) {
  return [=] {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"}) unsetenv(name);
    setenv("LANG", lang, 1);
    if (language != nullptr) setenv("LANGUAGE", language, 1);
    if (lc_all != nullptr) setenv("LC_ALL", lc_all, 1);
  };
}

std::string in_charset(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
  std::string in = utf8, out(utf8.size() * 2 + 8, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "?";
  out.resize(out.size() - ol);
  return out;
}

// The columns a UTF-8 line takes on a terminal: two for a full-width character.
int columns(const std::string& utf8) {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  locale_t old = uselocale(loc);
  std::mbstate_t state{};
  const char* p = utf8.c_str();
  int width = 0;
  wchar_t c;
  size_t n;
  while ((n = mbrtowc(&c, p, std::strlen(p), &state)) > 0 && n < static_cast<size_t>(-2)) {
    width += wcwidth(c) > 0 ? wcwidth(c) : 1;
    p += n;
  }
  uselocale(old);
  return width;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

#define NEEDS(locale)            \
  if (!installed((locale).lang)) \
  GTEST_SKIP() << (locale).lang << " is not installed (./dev test makes it with locale-gen)"

// The lines a player meets, each in English and in Japanese, on standard error or (--find,
// --version) on standard output.
TEST(Language, ThePlayersLinesInEachLocale) {
  NEEDS(UTF8);
  NEEDS(EUC);
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("cntl.sv").c_str(), 0755), 0);  // a save that cannot be read
  TempDir empty, saved;
  write_file(saved.file("cntl.sv"), std::string(5699, '\0'));
  TempDir blank;  // a raw 2HD image with nothing on it
  write_file(blank.file("blank.hdm"), std::string(1232 * 1024, '\0'));
  struct Case {
    std::vector<std::string> args;
    std::string keys, cwd;
    std::string english, japanese;  // the whole of standard error, or of standard output
    bool out;
    int status;
  };
  const Case cases[] = {
      {{"--colour"},
       "",
       empty.path(),
       "minueta: unrecognized option '--colour'\n"
       "usage: minueta [[--drive-b] PATH]\n"
       "       minueta --find [PATH...]\n"
       "       minueta -h | --help | -V | --version\n",
       "minueta: '--colour' というオプションはありません\n"
       "使い方: minueta [[--drive-b] PATH]\n"
       "        minueta --find [PATH...]\n"
       "        minueta -h | --help | -V | --version\n",
       false,
       2},
      {{"--drive-b", "missing"},
       "",
       empty.path(),
       "minueta: drive B: cannot use 'missing': No such file or directory\n",
       "minueta: ドライブ B: 'missing' を使えません: ファイルまたはフォルダがありません\n",
       false,
       2},
      {{},
       "1k",
       dir.path(),
       "Error reading drive B: cntl.sv: Is a directory. Abort, Retry? A\n",
       "ドライブ B の読み取りエラー: cntl.sv: フォルダです。 中止(A)、再試行(R)? A\n",
       false,
       3},
      {{"--find"},
       "",
       empty.path(),
       "minueta: no CNTL.SV with anything in it, in any image or folder looked at\n",
       "minueta: 調べたイメージとフォルダのどこにも、中身のある CNTL.SV はありません\n",
       false,
       1},
      {{"--find"},
       "",
       saved.path(),
       ".: folder, cntl.sv: year 1992, month 1, week 1, money 0\n",
       ".: フォルダ, cntl.sv: 1992 年 1 月 1 週目, 所持金 0 万円\n",
       true,
       0},
      {{"--find", "missing"},
       "",
       empty.path(),
       "missing: cannot read it: No such file or directory\n",
       "missing: 読めません: ファイルまたはフォルダがありません\n",
       true,
       1},
      {{"--find", "blank.hdm"},
       "",
       blank.path(),
       "blank.hdm: raw 2HD image: cannot read it: a disk whose boot sector describes no FAT12 "
       "volume that fits it\n",
       "blank.hdm: ベタ 2HD イメージ: 読めません: ブートセクタに、このディスクに合う FAT12 "
       "ボリュームがありません\n",
       true,
       1},
  };
  for (const Case& c : cases) {
    for (const Locale& l : {C, UTF8, EUC}) {
      RunResult r = run_piped(c.args, c.keys, c.cwd, language(l.lang));
      std::string expected = l.charset == nullptr ? c.english : in_charset(c.japanese, l.charset);
      EXPECT_EQ(c.out ? r.out : r.err, expected) << l.lang << " " << c.english;
      EXPECT_EQ(r.status, c.status) << l.lang << " " << c.english;
    }
  }
}

// GNU gettext's order: LC_ALL, LC_MESSAGES, LANG name the locale, C means English whatever
// LANGUAGE says, and LANGUAGE's list is tried in its order otherwise. A terminal whose
// character set cannot show Japanese gets English.
TEST(Language, TheVariablesThatChooseIt) {
  NEEDS(UTF8);
  struct Case {
    std::function<void()> set;
    bool japanese;
    const char* why;
  };
  const Case cases[] = {
      {language("ja_JP.UTF-8"), true, "LANG"},
      {language("C", nullptr, "ja_JP.UTF-8"), true, "LC_ALL over LANG"},
      {language("ja_JP.UTF-8", nullptr, "C"), false, "LC_ALL=C"},
      {language("ja_JP.UTF-8", "ja"), true, "LANGUAGE"},
      {language("C", "ja"), false, "LANGUAGE under the C locale"},
      {language("ja_JP.UTF-8", "fr:ja"), true, "an unknown language passed over"},
      {language("ja_JP.UTF-8", "en:ja"), false, "English first"},
      {language("ja_JP.UTF-8", "de"), false, "only unknown ones"},
      {language("fr_FR.UTF-8"), false, "an unknown language"},
      {[] {
         for (const char* name : {"LANGUAGE", "LC_ALL", "LC_CTYPE"}) unsetenv(name);
         setenv("LANG", "ja_JP.UTF-8", 1);
         setenv("LC_MESSAGES", "C", 1);
       },
       false, "LC_MESSAGES=C"},
      {[] {
         for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
         setenv("LANG", "ja_JP.UTF-8", 1);
         setenv("LC_CTYPE", "C", 1);
       },
       false, "a terminal in ASCII"},
  };
  for (const Case& c : cases) {
    RunResult r = run_piped({"--drive-b", "missing"}, "", ".", c.set);
    EXPECT_EQ(r.err.find("ドライブ B") != std::string::npos, c.japanese) << c.why << ": " << r.err;
  }
}

// The screen is the original program's: piped, its bytes are the same whatever the language.
TEST(Language, ThePipedScreenIsTheSameInEveryLocale) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), std::string(5699, '\x21'));
  const std::string keys = "1kk2k2001\n2\n3\n44\nyk1kk3";
  std::string english = run_piped({}, keys, dir.path(), language("C")).out;
  ASSERT_NE(english.find(cp932("ゲーム年")), std::string::npos);
  for (const Locale& l : {UTF8, EUC}) {
    if (!installed(l.lang)) continue;
    write_file(dir.file("cntl.sv"), std::string(5699, '\x21'));
    RunResult r = run_piped({}, keys, dir.path(), language(l.lang));
    EXPECT_EQ(r.status, 0) << l.lang;
    EXPECT_TRUE(r.out == english) << l.lang << ": the screen's bytes differ";
  }
}

// --help and --version in Japanese, each line within 79 columns, a full-width character two.
TEST(Language, HelpAndVersionInJapaneseFit79Columns) {
  NEEDS(UTF8);
  for (const char* option : {"--help", "--version"}) {
    RunResult r = run_piped({option}, "", ".", language(UTF8.lang));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("usage"), std::string::npos) << r.out;
    for (const std::string& line : lines_of(r.out))
      EXPECT_LE(columns(line), 79) << option << ": " << line;
    // Windows writes UTF-8 whatever the locale: only POSIX has an EUC-JP terminal.
    if (installed(EUC.lang) && !runs_windows_build()) {
      EXPECT_EQ(run_piped({option}, "", ".", language(EUC.lang)).out, in_charset(r.out, "EUC-JP"));
    }
  }
  RunResult help = run_piped({"--help"}, "", ".", language(UTF8.lang));
  EXPECT_NE(help.out.find("使い方: minueta"), std::string::npos);
  EXPECT_NE(help.out.find("ディスクエラーでは R で再試行、\nA で中止です。"), std::string::npos);
}

// Windows: the language of its own menus, which Wine takes from LANG, chooses; the console is
// UTF-8 there whatever the locale.
TEST(Language, OnWindowsTheDisplayLanguageChooses) {
  if (!runs_windows_build()) GTEST_SKIP() << "the Windows build's";
  struct Case {
    const char* lang;
    std::string first_line;
  };
  const Case cases[] = {{"ja_JP.UTF-8", "minueta: '--colour' というオプションはありません"},
                        {"ja_JP.eucJP", "minueta: '--colour' というオプションはありません"},
                        {"C", "minueta: unrecognized option '--colour'"},
                        {"fr_FR.UTF-8", "minueta: unrecognized option '--colour'"}};
  for (const Case& c : cases) {
    RunResult r = run_piped({"--colour"}, "", ".", language(c.lang));
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << c.lang;
    EXPECT_EQ(r.status, 2) << c.lang;
  }
}

// A console window made for minueta alone waits for a key after a line to read: in Japanese on
// standard error, and on the screen below the disk-error line.
TEST(Language, OnWindowsTheWindowWaitsInJapanese) {
  if (!runs_windows_build()) GTEST_SKIP() << "a window of its own is Windows's";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("cntl.sv").c_str(), 0755), 0);  // a save that cannot be read
  const std::string waits = "何かキーを押すと";            // "...ウィンドウを閉じます。"
  struct Ending {
    std::vector<std::string> args, keys;
    std::string said;
    int status;
  };
  const Ending endings[] = {
      {{"--colour"}, {}, "'--colour' というオプションはありません", 2},
      // Wine's console in Japanese draws the ambiguous characters (※) wide, tmux narrow: rows
      // after them are shifted, so only a part of each is looked for.
      {{}, {"1", "k"}, "中止(A)、再試行(R)?", 3},
  };
  for (const Ending& e : endings) {
    std::vector<std::string> command = {"env", "LANG=ja_JP.UTF-8"};
    for (const std::string& w : program_command()) command.push_back(w);
    command.insert(command.end(), e.args.begin(), e.args.end());
    TmuxSession s({}, dir.path(), 25, 80, command);
    if (e.args.empty()) {
      ASSERT_TRUE(s.wait_for_text("どれにしますか")) << s.screen();
    }
    s.keys(e.keys);
    ASSERT_TRUE(s.wait_for_text(e.said)) << s.screen();
    if (e.args.empty()) s.keys({"a"});
    ASSERT_TRUE(s.wait_for_text(waits)) << s.screen();
    s.keys({"x"});
    EXPECT_EQ(s.wait_exit(), e.status) << s.screen();
  }
}

// On the screen the disk-error line is in Japanese, and A and R answer it as in English.
TEST(Language, TheDiskErrorPromptInJapaneseTakesAAndR) {
  NEEDS(UTF8);
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  write_file(dir.file("cntl.sv"), std::string(5699, '\x21'));
  chmod(dir.file("cntl.sv").c_str(), 0444);
  for (const char* answer : {"r", "A"}) {
    PtySession s({}, dir.path(), 25, 80, [] {
      language(UTF8.lang)();
      become_nobody();
    });
    ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
    s.type("2k2001\r2\r3\r44\ryk");
    // Too long for one row: broken at the blank before the keys.
    ASSERT_TRUE(s.wait_for_text(23, "中止(A)、再試行(R)?")) << s.screen().row(23);
    EXPECT_EQ(s.screen().row(22), "ドライブ B の書き込みエラー: cntl.sv: アクセス権がありません。");
    s.type("x");  // neither: still asking
    if (answer[0] == 'A') {
      s.type(answer);
      EXPECT_EQ(s.wait_exit(), 3);
      continue;
    }
    chmod(dir.file("cntl.sv").c_str(), 0666);
    s.type(answer);
    ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
    s.type("3");
    EXPECT_EQ(s.wait_exit(), 0);
    chmod(dir.file("cntl.sv").c_str(), 0444);
  }
}

// The notices of a terminal that cannot take the screen, in the terminal's own character set.
TEST(Language, TheTerminalNoticesInJapanese) {
  NEEDS(UTF8);
  {
    PtySession s({}, ".", 25, 80, [] {
      language(UTF8.lang)();
      setenv("TERM", "dumb", 1);
    });
    EXPECT_EQ(s.wait_exit(), 4);
    EXPECT_EQ(s.output(),
              "minueta: TERM が dumb です: 画面を描くには、カーソルを動かせる端末が必要です\r\n"
              "(パイプでの入出力は使えます)\r\n");
  }
  if (installed(EUC.lang)) {
    PtySession s({}, ".", 25, 80, [] {
      language(EUC.lang)();
      unsetenv("TERM");
    });
    EXPECT_EQ(s.wait_exit(), 4);
    // 81 columns, a full-width character two: broken at the last blank within 79.
    EXPECT_EQ(s.output(), in_charset("minueta: TERM が設定されていません:\r\n画面を描くには、"
                                     "カーソルを動かせる端末が必要です\r\n"
                                     "(パイプでの入出力は使えます)\r\n",
                                     "EUC-JP"));
  }
  {
    PtySession s({}, ".", 20, 70, language(UTF8.lang));
    ASSERT_TRUE(s.wait_for_text(0, "minueta には 80x24 以上の端末が必要です。"))
        << s.screen().row(0);
    s.type("3");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

}  // namespace
