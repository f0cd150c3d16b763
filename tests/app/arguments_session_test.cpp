// The command line as players use it: --help and --version, and drive B named by the one
// argument, as typed or as an image dropped on the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/cp932.h"
#include "tests/support/fields.h"
#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

// The filler byte 5A stands everywhere outside the three fields, so comparing whole records also
// catches a write that strays beside them.
std::string record(uint16_t year_index, uint16_t month_week, uint32_t money) {
  return with_fields(std::string(5699, '\x5A'), year_index, month_week, money);
}

int line_count(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Arguments, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--help"}, "usage: minueta [[--drive-b] PATH]"},
      {{"-h"}, "usage: minueta [[--drive-b] PATH]"},
      {{"--version"}, "minueta " MINUETA_PROJECT_VERSION},
      {{"-V"}, "minueta " MINUETA_PROJECT_VERSION},
  };
  for (const Case& c : cases) {
    // Key 3 quits at the menu, so a program that ignored the option would still end, and the first
    // line would give it away.
    RunResult r = run_piped(c.args, "3", ".");
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(r.out.substr(0, c.first_line.size()), c.first_line) << c.args[0];
    // The terminal the screen needs is 80 columns wide: no line may wrap in it.
    std::istringstream lines(r.out);
    // getline drops the newline, so the size is the line's own bytes; at 79 the 80th column stays
    // free.
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 79u) << c.args[0] << ": " << line;
  }
  RunResult help = run_piped({"--help"}, "", ".");
  for (const char* part : {"-h, --help", "-V, --version", "--drive-b PATH", "1992 to 2031",
                           "16777216", "Exit status", "130"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  RunResult version = run_piped({"--version"}, "", ".");
  EXPECT_NE(version.out.find("re-creates ver1.1 of the original"), std::string::npos);
  EXPECT_NE(version.out.find("MIT"), std::string::npos);
}

// A full standard output ends them as it ends a session: one line, status 4.
TEST(Arguments, HelpAndVersionOnAFullOutput) {
  for (const char* option : {"--help", "--version"}) {
    // The function runs in the child before minueta starts. Every write to /dev/full fails as on a
    // full disk, and a setup that fails leaves with 126, which cannot pass for the expected 4.
    RunResult r = run_piped({option}, "", ".", [] {
      int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0) _exit(126);
    });
    EXPECT_EQ(r.status, 4) << option;
    EXPECT_EQ(line_count(r.err), 1) << option << ": " << r.err;
    EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
  }
}

TEST(Arguments, OneFolderIsDriveB) {
  TempDir drive, elsewhere;
  write_file(drive.file("cntl.sv"), record(1, 0, 0));
  // The keys are 1 for the view, k at the disk prompt, k to leave the view and 3 to quit. Running
  // in another folder proves that the save comes from the argument.
  RunResult named = run_piped({"--drive-b", drive.path()}, "1kk3", elsewhere.path());
  RunResult argument = run_piped({drive.path()}, "1kk3", elsewhere.path());
  EXPECT_EQ(argument.status, 0) << argument.err;
  EXPECT_EQ(argument.err, "");
  EXPECT_NE(argument.out.find(cp932("1993年")), std::string::npos);
  EXPECT_TRUE(argument.out == named.out) << "the same session as --drive-b gives";
  // A view creates a missing save, so one here would mean the current folder had been taken for
  // drive B.
  EXPECT_FALSE(file_exists(elsewhere.file("cntl.sv")));
}

// Under Wine also as a Windows player types it, or as a dropped image arrives: Z: is Wine's
// drive for /.
std::vector<std::string> host_forms(const std::string& path) {
  std::vector<std::string> forms = {path};
  const char* command = std::getenv("MINUETA_COMMAND");
  // getenv gives null when the variable is unset, and strstr must not be given null, so the order
  // of the two tests matters. With wine in the command, /tmp/a/game.hdm gets a second form,
  // Z:\tmp\a\game.hdm.
  if (command != nullptr && std::strstr(command, "wine") != nullptr) {
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    forms.push_back(windows);
  }
  return forms;
}

TEST(Arguments, OneImageIsDriveBAndTheChangeIsStoredInIt) {
  TempDir dir, elsewhere;
  std::string image = dir.file("game.hdm");
  for (const std::string& form : host_forms(image)) {
    // Each form gets a newly made image, so the second cannot pass on what the first stored.
    format_volume(image, KIND_2HD);
    put_file(image, "CNTL.SV", record(1, 0, 0));
    RunResult r = run_piped({form}, "2k2001\n2\n3\n44\nyk3", elsewhere.path());
    EXPECT_EQ(r.status, 0) << form << ": " << r.err;
    EXPECT_EQ(r.err, "") << form;
    // 2001 is index 9 (2001 - 1992), and month 2, week 3 is (2 - 1) * 4 + (3 - 1) = 6. The filler
    // is compared too.
    EXPECT_EQ(get_file(image, "CNTL.SV"), record(9, 6, 44)) << form;
    EXPECT_TRUE(fsck_clean(image)) << form;
    EXPECT_FALSE(file_exists(elsewhere.file("cntl.sv"))) << form;
    EXPECT_FALSE(file_exists(dir.file("cntl.sv"))) << form << ": no save made beside the image";
    std::remove(image.c_str());
  }
}

// Two names for drive B, or a second argument, are refused before anything is touched.
TEST(Arguments, DriveBNamedTwiceIsAUsageError) {
  TempDir a, b;
  const std::vector<std::string> refused[] = {
      {"--drive-b", a.path(), b.path()},
      {b.path(), "--drive-b=" + a.path()},
      {a.path(), b.path()},
  };
  for (const auto& args : refused) {
    // It runs in folder a with keys for a whole view, so a session that started would draw to
    // standard output and could create a save.
    RunResult r = run_piped(args, "1kk3", a.path());
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find("usage: minueta"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(a.file("cntl.sv")));
    EXPECT_FALSE(file_exists(b.file("cntl.sv")));
  }
}

// Every message minueta writes to standard error fits 79 columns, the names it quotes aside:
// its words are broken at blanks where they must be.
TEST(Arguments, EveryMessageOnStandardErrorFits79Columns) {
  TempDir dir;
  std::string text = dir.file("notes.txt"), d88 = dir.file("cut.d88"), missing = dir.file("gone");
  write_file(text, "which disk?\n");
  std::string raw = make_volume(KIND_2HD, {{"CNTL.SV", record(1, 0, 0)}});
  write_file(d88, wrap(Wrap::d88, raw, KIND_2HD).bytes.substr(0, 700000));
  WrapOptions retry;
  retry.nfd_retry_sector = 300;
  std::string nfd = dir.file("retry.nfd");
  write_file(nfd, wrap(Wrap::nfd_r1, raw, KIND_2HD, retry).bytes);
  TempDir two, full, empty;
  // Two names that differ only in case both match the save. That is refused at the load, not at
  // the start, so this case needs keys.
  write_file(two.file("CNTL.SV"), record(1, 0, 0));
  write_file(two.file("cntl.sv"), record(2, 0, 0));
  std::string full_image = full.file("full.hdm");
  write_file(full_image, full_root_volume());
  struct Case {
    std::vector<std::string> args;
    std::string keys, cwd;
  } cases[] = {
      {{"--frobnicate"}, "", "."},
      {{"--drive-b"}, "", "."},
      {{"--help=1"}, "", "."},
      {{"-x"}, "", "."},
      {{"a", "b"}, "", "."},
      {{"--drive-b", dir.path(), "--drive-b", two.path()}, "", "."},
      {{"--find", "--drive-b", dir.path()}, "", "."},
      {{missing}, "", "."},
      {{text}, "", "."},
      {{d88}, "", "."},
      {{nfd}, "", "."},
      {{"/dev/null"}, "", "."},
      {{two.path()}, "1kk3", "."},
      {{full_image}, "1kk3", "."},
      {{"--find", empty.path()}, "", "."},
  };
  for (const Case& c : cases) {
    RunResult r = run_piped(c.args, c.keys, c.cwd);
    std::string name = c.args.back();
    EXPECT_NE(r.err, "") << name;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      // Takes out each argument wherever the line quotes it, however often. Arguments of one
      // letter stay, as a and b would otherwise be cut out of ordinary words and shorten the line;
      // the same test keeps an empty argument from matching forever.
      for (const std::string& a : c.args)
        for (size_t at; a.size() > 1 && (at = line.find(a)) != std::string::npos;)
          line.erase(at, a.size());
      size_t columns = 0;
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a three-byte
      // character adds 1.
      for (unsigned char b : line) columns += (b & 0xC0) != 0x80;
      EXPECT_LE(columns, 79u) << name << ": " << line;
    }
  }
}

}  // namespace
