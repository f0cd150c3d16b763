// Choice 1: the disk prompt, the record read from drive B and the four values shown.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/cp932.h"
#include "tests/support/fields.h"
#include "tests/support/run.h"
#include "tests/support/screens.h"

namespace {

using namespace screens;

// The 0x5A filler keeps the bytes outside the three fields non-zero, so a byte altered there would
// show when the file is compared afterwards.
std::string record(uint16_t year_index, uint16_t month_week, uint32_t money) {
  return with_fields(std::string(5699, '\x5A'), year_index, month_week, money);
}

TEST(ViewSession, TheWholeByteStream) {
  TempDir dir;
  // Year index 5 is 1992 + 5 = 1997. Month and week share one number, four weeks to a month: 22 /
  // 4 = 5 gives month 6, and the remainder 2 gives week 3.
  write_file(dir.file("cntl.sv"), record(5, 22, 3150));
  // The keys are 1 for the view, k for the disk prompt, k to leave the contents and 3 to quit at
  // the menu.
  RunResult r = run_piped({}, "1kk3", dir.path());
  EXPECT_EQ(r.out, start() + menu() + disk_prompt() + contents("1997", " 6", "3", "    3150") +
                       menu() + end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.file("cntl.sv")), record(5, 22, 3150)) << "viewing changes nothing";
}

TEST(ViewSession, RecordsAndTheValuesShown) {
  struct Case {
    const char* name;
    uint16_t year_index, month_week;
    uint32_t money;
    const char *year, *month, *week, *shown_money;
  };
  // Index 47 is the last of twelve months (47 / 4 = 11, remainder 3: month 12, week 4), so 48 runs
  // on to month 13 rather than being refused. Year index 65535 gives 1992 + 65535 = 67527, less
  // 65536 is 1991. Amounts are padded to eight columns, and a ninth digit widens the field instead
  // of being cut.
  const Case cases[] = {
      {"all zero", 0, 0, 0, "1992", " 1", "1", "       0"},
      {"the last week the utility writes", 39, 47, 1, "2031", "12", "4", "       1"},
      {"one past it", 0, 48, 0, "1992", "13", "1", "       0"},
      {"the year wraps in 16 bits", 65535, 0, 0, "1991", " 1", "1", "       0"},
      {"the largest amount fills its field", 0, 0, 16777216, "1992", " 1", "1", "16777216"},
      {"a nine-digit amount pushes the unit right", 0, 0, 123456789, "1992", " 1", "1",
       "123456789"},
      {"the month and week of the largest index", 0, 65535, 0, "1992", "16384", "4", "       0"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("cntl.sv"), record(c.year_index, c.month_week, c.money));
    RunResult r = run_piped({}, "1kk3", dir.path());
    std::string shown = contents(c.year, c.month, c.week, c.shown_money);
    EXPECT_NE(r.out.find(shown), std::string::npos) << c.name << "\n" << utf8_from_cp932(r.out);
  }
}

TEST(ViewSession, NoSaveFileCreatesAnEmptyOneAndShowsZeros) {
  TempDir dir;
  RunResult r = run_piped({}, "1kk3", dir.path());
  EXPECT_NE(r.out.find(contents("1992", " 1", "1", "       0")), std::string::npos);
  EXPECT_TRUE(file_exists(dir.file("cntl.sv")));
  // The file stays at zero bytes: the zeros shown are not written back to it.
  EXPECT_EQ(read_file(dir.file("cntl.sv")), "");
}

TEST(ViewSession, ChoosingViewTwiceReadsTheDiskAfresh) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), record(5, 0, 0));
  PtySession s({}, dir.path());
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("1");
  ASSERT_TRUE(s.wait_for_text(22, "Ｂドライブにディスクをいれてください。"));
  s.type("k");
  ASSERT_TRUE(s.wait_for_text(5, "1997年"));
  // The save changes while the first contents are still on screen, so 1998 can only come from a
  // second read.
  write_file(dir.file("cntl.sv"), record(6, 0, 0));
  s.type("k");
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("1");
  ASSERT_TRUE(s.wait_for_text(22, "Ｂドライブにディスクをいれてください。"));
  // This must be checked before the next k, which draws new values on the same row.
  EXPECT_EQ(s.screen().row(5), "") << "the old values are gone before the disk is read";
  s.type("k");
  EXPECT_TRUE(s.wait_for_text(5, "1998年"));
  EXPECT_FALSE(s.screen().cursor_visible());
  s.type("k3");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(DriveB, TheOptionNamesTheDirectory) {
  TempDir drive, elsewhere;
  write_file(drive.file("cntl.sv"), record(1, 0, 0));
  RunResult r = run_piped({"--drive-b", drive.path()}, "1kk3", elsewhere.path());
  EXPECT_NE(r.out.find(cp932("1993年")), std::string::npos);
  // A view creates a missing save where it looks, so no file here means the working directory was
  // not used as drive B.
  EXPECT_FALSE(file_exists(elsewhere.file("cntl.sv")));
}

TEST(DriveB, AWrongPathIsRefusedBeforeAnythingHappens) {
  TempDir dir;
  write_file(dir.file("plain-file"), "x");
  for (std::string path : {dir.file("missing"), dir.file("plain-file")}) {
    RunResult r = run_piped({"--drive-b", path}, "1kk3", dir.path());
    EXPECT_NE(r.status, 0) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_NE(r.err.find(path), std::string::npos) << path;
    std::string said = one_line(r.err);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one clear line";
    EXPECT_FALSE(file_exists(dir.file("cntl.sv"))) << path;
    // The missing directory must not be created either.
    EXPECT_FALSE(file_exists(dir.file("missing"))) << path;
  }
}

}  // namespace
