// Disk errors on drive B: the system's Abort/Retry prompt, with real files and real faults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/cp932.h"
#include "tests/support/fields.h"
#include "tests/support/run.h"

namespace {

std::string save_bytes(size_t size = 5699) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  return bytes;
}

// True when the file differs from `before` only in the three fields, or by zeros or fields
// past the end of a short file.
bool only_fields_changed(const std::string& before, const std::string& after) {
  if (after.size() < before.size()) return false;
  for (size_t i = 0; i < after.size(); ++i) {
    if (is_field(i)) continue;
    if (i < before.size() ? after[i] != before[i] : after[i] != '\0') return false;
  }
  return true;
}

const std::string CHANGE = "2k2001\n2\n3\n44\nyk3";

TEST(DiskError, ASaveThatCannotBeWrittenIsReportedAndAborted) {
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  write_file(dir.file("cntl.sv"), save_bytes());
  chmod(dir.file("cntl.sv").c_str(), 0444);
  RunResult r = run_piped({}, CHANGE, dir.path(), become_nobody);
  EXPECT_EQ(r.err, "Error writing drive B: cntl.sv: Permission denied. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file(dir.file("cntl.sv")), save_bytes());
}

TEST(DiskError, TheNameTakenByADirectory) {
  TempDir dir;
  mkdir(dir.file("cntl.sv").c_str(), 0755);
  RunResult r = run_piped({}, "1kk3", dir.path());
  EXPECT_EQ(r.err, "Error reading drive B: cntl.sv: Is a directory. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
}

// A file-size limit stands for a full disk wherever nothing can be mounted.
TEST(DiskError, AFileSizeLimitWhileAShortFileIsExtended) {
  TempDir dir;
  std::string shorter = save_bytes(30);
  write_file(dir.file("cntl.sv"), shorter);
  RunResult r = run_piped({}, CHANGE, dir.path(), [] {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.err, "Error writing drive B: cntl.sv: File too large. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
  std::string after = read_file(dir.file("cntl.sv"));
  EXPECT_LE(after.size(), 100u);
  EXPECT_TRUE(only_fields_changed(shorter, after));
}

// A real full disk: a two-page tmpfs, one page taken by another file. Needs the right to mount.
TEST(DiskError, ARealFullDiskWhileAShortFileIsExtended) {
  TempDir dir;
  std::string disk = dir.file("floppy");
  std::filesystem::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(disk + "/other", std::string(4096, 'o'));
  std::string shorter = save_bytes(30);
  write_file(disk + "/cntl.sv", shorter);
  RunResult r = run_piped({"--drive-b", disk}, CHANGE, dir.path());
  std::string after = read_file(disk + "/cntl.sv");
  umount(disk.c_str());
  EXPECT_EQ(r.err, "Error writing drive B: cntl.sv: No space left on device. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_LT(after.size(), 5699u);
  EXPECT_TRUE(only_fields_changed(shorter, after));
}

TEST(DiskError, OnATerminalRetryRunsTheStoreAgainFromTheOpen) {
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  write_file(dir.file("cntl.sv"), save_bytes());
  chmod(dir.file("cntl.sv").c_str(), 0444);
  PtySession s({}, dir.path(), 25, 80, become_nobody);
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("2k2001\r2\r3\r44\ryk");
  ASSERT_TRUE(
      s.wait_for_text(23, "Error writing drive B: cntl.sv: Permission denied. Abort, Retry?"));
  s.type("x");  // neither A nor R: still asking
  chmod(dir.file("cntl.sv").c_str(), 0666);
  s.type("r");
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  EXPECT_EQ(s.screen().row(23), "");
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  std::string after = read_file(dir.file("cntl.sv"));
  EXPECT_TRUE(only_fields_changed(save_bytes(), after));
  EXPECT_EQ(after.substr(14, 2), std::string("\x09\x00", 2));
}

TEST(DiskError, DriveBRemovedWhileRunningThenBackForRetry) {
  TempDir top;
  std::string drive = top.file("floppy");
  std::filesystem::create_directory(drive);
  write_file(drive + "/cntl.sv", save_bytes());
  PtySession s({"--drive-b", drive}, top.path());
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  std::filesystem::remove_all(drive);
  s.type("1k");
  ASSERT_TRUE(s.wait_for_text(
      23, "Error reading drive B: cntl.sv: No such file or directory. Abort, Retry?"));
  std::filesystem::create_directory(drive);
  write_file(drive + "/cntl.sv", save_bytes());
  s.type("R");
  ASSERT_TRUE(s.wait_for_text(5, "ゲーム年"));
  EXPECT_EQ(s.screen().row(23), "");
  s.type("k");
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  std::filesystem::remove_all(drive);
  s.type("1k");
  ASSERT_TRUE(s.wait_for_text(23, "Abort, Retry?"));
  s.type("a");
  EXPECT_EQ(s.wait_exit(), 3);
  EXPECT_FALSE(s.screen().alternate_screen());
}

}  // namespace
