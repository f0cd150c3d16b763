// Disk errors on drive B: the system's Abort/Retry prompt, with real files and real faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "tests/support/cp932.h"
#include "tests/support/fields.h"
#include "tests/support/images.h"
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

// A save another program holds open for writing, as an emulator holds what it may write back: it
// is shown, and a change is refused as in use (Windows's sharing lets it be opened for reading
// only; POSIX names the writer), the save as it was.
TEST(DiskError, ASaveAnotherProgramWritesIsShownButNotStored) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  HeldImage held(dir.file("cntl.sv"), "write");
  ASSERT_TRUE(held.held());
  RunResult view = run_piped({}, "1kk3", dir.path());
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_NE(view.out.find(cp932("ゲーム年")), std::string::npos);
  RunResult change = run_piped({}, "2k2001\n2\n3\n44\nyk3", dir.path());
  EXPECT_EQ(change.status, 3);
  const std::string in_use = "Error writing drive B: cntl.sv: in use by ";
  EXPECT_EQ(one_line(change.err).substr(0, in_use.size()), in_use) << change.err;
  EXPECT_TRUE(read_file(dir.file("cntl.sv")) == save_bytes());
}

TEST(DiskError, TheNameTakenByADirectory) {
  TempDir dir;
  mkdir(dir.file("cntl.sv").c_str(), 0755);
  RunResult r = run_piped({}, "1kk3", dir.path());
  EXPECT_EQ(r.err, "Error reading drive B: cntl.sv: Is a directory. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
}

void limit_file_size() {
  signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it: minueta must not be killed by it
  struct rlimit limit = {100, 100};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// A file-size limit stands for a full disk wherever nothing can be mounted. What the store wrote
// before the limit is put back, with the old length.
TEST(DiskError, AFileSizeLimitWhileAShortFileIsExtended) {
  TempDir dir;
  std::string shorter = save_bytes(30);
  write_file(dir.file("cntl.sv"), shorter);
  RunResult r = run_piped({}, CHANGE, dir.path(), limit_file_size);
  EXPECT_EQ(r.err, "Error writing drive B: cntl.sv: File too large. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file(dir.file("cntl.sv")), shorter);
}

// A file-size limit below the first field: the store fails before any byte changes, so the save
// is as it was and not part-written.
TEST(DiskError, AFileSizeLimitBeforeTheFirstField) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  RunResult r = run_piped({}, CHANGE, dir.path(), [] {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.err, "Error writing drive B: cntl.sv: File too large. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file(dir.file("cntl.sv")), save_bytes());
}

// The record as a load sees it: the file's first 5699 bytes, zeros past a short file's end.
std::string as_loaded(std::string bytes) {
  bytes.resize(5699, '\0');
  return bytes;
}

// minueta killed at the nth call of each kind a store makes (strace's fault injection): the
// save then loads as the old record or the new, never a mix.
TEST(DiskError, AKillAtAnyCallOfAStoreLeavesTheOldRecordOrTheNew) {
  if (!has_strace()) GTEST_SKIP() << "no strace";
  // The calls on the save itself (strace -P), whatever else the process reads and writes.
  static const char* const CALLS[] = {"flock", "pread64", "pwrite64", "fdatasync", "close"};
  for (size_t size : {size_t{5699}, size_t{30}}) {
    TempDir dir;
    write_file(dir.file("cntl.sv"), save_bytes(size));
    ASSERT_EQ(run_piped({}, CHANGE, dir.path()).status, 0);
    const std::string stored = as_loaded(read_file(dir.file("cntl.sv")));
    ASSERT_NE(stored, as_loaded(save_bytes(size)));
    for (const char* call : CALLS) {
      int kills = 0;
      for (int nth = 1;; ++nth) {
        write_file(dir.file("cntl.sv"), save_bytes(size));
        std::string inject = std::string(call) + ":signal=KILL:when=" + std::to_string(nth);
        RunResult r = run_piped({}, CHANGE, dir.path(),
                                [&] { exec_traced(dir.file("cntl.sv"), call, {inject}); });
        std::string after = as_loaded(read_file(dir.file("cntl.sv")));
        EXPECT_TRUE(after == stored || after == as_loaded(save_bytes(size)))
            << size << " bytes, killed at " << call << " " << nth << ": a mix";
        if (r.status != 128 + SIGKILL) {
          EXPECT_EQ(r.status, 0) << call << " " << nth << ": " << r.err;
          EXPECT_TRUE(after == stored) << call << " " << nth;
          break;
        }
        ++kills;
      }
      EXPECT_GE(kills, 1) << call;
    }
  }
}

// Every other open, lock, read and write on the save interrupted by a signal (strace's fault
// injection gives EINTR without making the call): the change is stored whole all the same.
TEST(DiskError, InterruptedCallsAreMadeAgain) {
  if (!has_strace()) GTEST_SKIP() << "no strace";
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes(5699));
  ASSERT_EQ(run_piped({}, CHANGE, dir.path()).status, 0);
  const std::string stored = read_file(dir.file("cntl.sv"));
  write_file(dir.file("cntl.sv"), save_bytes(5699));
  RunResult r = run_piped({}, CHANGE, dir.path(), [&] {
    exec_traced(dir.file("cntl.sv"), "openat,flock,pread64,pwrite64",
                {"openat,flock,pread64,pwrite64:error=EINTR:when=1+2"});
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("cntl.sv")), stored);
}

// The short file's store fails and so does the put back's cut, refused or not synced; while the
// prompt waits, another program appends a zero byte. A Retry must take it for theirs, not cut it
// as the store's own zeros, and so find the file changed since the load.
TEST(DiskError, RetryAfterAFailedCutNeverCutsWhatAnotherProgramAppended) {
  if (!has_strace()) GTEST_SKIP() << "no strace";
  struct Case {
    const char* what;
    std::vector<std::string> injects;
    const char* first_line;
  };
  const Case cases[] = {
      {"the cut refused",
       {"pwrite64:error=EACCES:when=1", "ftruncate:error=EIO:when=1"},
       "Error writing drive B: cntl.sv: Permission denied; the save is part-written."},
      {"the cut not synced",
       {"fdatasync:error=EIO:when=1..2"},
       // The C library's own words for EIO differ (glibc, musl): only what follows them.
       "; the save is part-written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string shorter = save_bytes(30);
    write_file(dir.file("cntl.sv"), shorter);
    PtySession s({}, dir.path(), 25, 80, [&] {
      exec_traced(dir.file("cntl.sv"), "pwrite64,ftruncate,fdatasync", c.injects);
    });
    ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
    s.type("2k2001\r2\r3\r44\ryk");
    ASSERT_TRUE(s.wait_for_text(22, c.first_line)) << s.screen().row(22);
    const std::string theirs = shorter + std::string(1, '\0');
    write_file(dir.file("cntl.sv"), theirs);
    s.type("r");
    ASSERT_TRUE(s.wait_for_text(
        22, "Error writing drive B: cntl.sv was changed by another program since it was"));
    EXPECT_EQ(s.screen().row(23), "read. Abort, Retry?");
    s.type("a");
    EXPECT_EQ(s.wait_exit(), 3);
    EXPECT_TRUE(read_file(dir.file("cntl.sv")) == theirs) << "the appended byte was cut";
  }
}

// The process that strace `tracer` runs, once it has started it; -1 until then.
pid_t tracee_of(pid_t tracer) {
  std::string path = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer);
  std::string children = read_file(path + "/children");
  return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

// Whether the process is stopped at the call: /proc gives its number first.
bool in_call(pid_t pid, long call) {
  std::string at = read_file("/proc/" + std::to_string(pid) + "/syscall");
  return at.compare(0, std::to_string(call).size() + 1, std::to_string(call) + " ") == 0;
}

// Another program writes a byte between the fields while the store's write is on its way (strace
// holds it at the call): the unchanged bytes the write carries must not undo it. The store holds
// other programs off from its last read to the write, so the other one's write comes after.
TEST(DiskError, AnotherProgramsByteBetweenTheFieldsOutlivesTheStoresWrite) {
  if (!has_strace()) GTEST_SKIP() << "no strace";
  TempDir dir;
  const std::string before = save_bytes();
  write_file(dir.file("cntl.sv"), before);
  PtySession s({}, dir.path(), 25, 80, [&] {
    exec_traced(dir.file("cntl.sv"), "pwrite64", {"pwrite64:delay_enter=300000:when=1"});
  });
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("2k2001\r2\r3\r44\ryk");
  bool writing = false;
  for (int i = 0; i < 20000 && !writing; ++i) {
    pid_t minueta = tracee_of(s.pid());
    writing = minueta > 0 && in_call(minueta, SYS_pwrite64);
    if (!writing) usleep(500);
  }
  ASSERT_TRUE(writing) << "the store's write never came";
  int fd = open(dir.file("cntl.sv").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "\x77", 1, 30), 1);
  close(fd);
  s.settle();
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか")) << s.screen().row(22);
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  std::string after = read_file(dir.file("cntl.sv"));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[30], 0x77) << "their byte was written over";
  after[30] = before[30];
  EXPECT_TRUE(only_fields_changed(before, after));
  EXPECT_EQ(after.substr(YEAR_OFFSET, 2), std::string("\x09\x00", 2));
}

// A save that a view creates is made durable with its name: after the create, a descriptor of
// its folder is synced, not only the file's own.
TEST(DiskError, ACreatedSaveIsSyncedIntoItsFolder) {
  if (!has_strace()) GTEST_SKIP() << "no strace";
  TempDir dir, out;
  std::string folder = std::filesystem::canonical(dir.path()).string();
  std::string trace = out.file("trace");
  RunResult r = run_piped({}, "1kk3", dir.path(), [&] {
    exec_under_strace({"-qq", "-y", "-o", trace, "-e", "trace=open,openat,fsync,fdatasync"});
  });
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(file_exists(dir.file("cntl.sv")));
  std::string calls = read_file(trace);
  size_t created = calls.find("/cntl.sv\", O_RDWR|O_CREAT|O_EXCL");
  ASSERT_NE(created, std::string::npos) << calls;
  std::smatch synced;
  std::string after = calls.substr(created);
  EXPECT_TRUE(
      std::regex_search(after, synced, std::regex("(fsync|fdatasync)\\([0-9]+<" + folder + ">\\)")))
      << calls;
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
  EXPECT_EQ(after, shorter);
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
  EXPECT_EQ(after.substr(YEAR_OFFSET, 2), std::string("\x09\x00", 2));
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

// Names on drive B that are not a save, each refused at the first load without reading or
// writing anything, and without waiting.
TEST(DiskError, NamesThatAreNotASave) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    const char* line;
  };
  auto link = [](const char* target) {
    return [target](const TempDir& d) { symlink(target, d.file("cntl.sv").c_str()); };
  };
  const Case cases[] = {
      {"a FIFO", [](const TempDir& d) { mkfifo(d.file("cntl.sv").c_str(), 0644); },
       "Error reading drive B: cntl.sv: not a regular file. Abort, Retry? A\n"},
      {"a link to a FIFO",
       [](const TempDir& d) {
         mkfifo(d.file("pipe").c_str(), 0644);
         symlink("pipe", d.file("cntl.sv").c_str());
       },
       "Error reading drive B: cntl.sv: not a regular file. Abort, Retry? A\n"},
      {"a link to /dev/stdin", link("/dev/stdin"),
       "Error reading drive B: cntl.sv: not a regular file. Abort, Retry? A\n"},
      {"a link to /dev/zero", link("/dev/zero"),
       "Error reading drive B: cntl.sv: not a regular file. Abort, Retry? A\n"},
      {"a link to a missing file", link("missing"),
       "Error reading drive B: cntl.sv: a link to a missing file. Abort, Retry? A\n"},
      {"a link to a link to a missing file",
       [](const TempDir& d) {
         symlink("missing", d.file("middle").c_str());
         symlink("middle", d.file("CNTL.SV").c_str());
       },
       "Error reading drive B: CNTL.SV: a link to a missing file. Abort, Retry? A\n"},
      {"two names that match",
       [](const TempDir& d) {
         write_file(d.file("cntl.sv"), save_bytes());
         write_file(d.file("CNTL.SV"), save_bytes(9000));
       },
       "Error reading drive B: two files match cntl.sv: CNTL.SV, cntl.sv. Abort, Retry? A\n"},
      {"a directory", [](const TempDir& d) { mkdir(d.file("cntl.sv").c_str(), 0755); },
       "Error reading drive B: cntl.sv: Is a directory. Abort, Retry? A\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir);
    RunResult r = run_piped({}, "1kk3", dir.path());
    EXPECT_EQ(one_line(r.err), c.line) << c.name;
    EXPECT_EQ(r.status, 3) << c.name;
    EXPECT_FALSE(file_exists(dir.file("missing"))) << c.name << ": a link's target created";
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir.file("cntl.sv"), ec)) {  // never open a FIFO here
      EXPECT_EQ(read_file(dir.file("cntl.sv")), save_bytes()) << c.name;
    }
  }
}

TEST(DiskError, ALinkToARegularFileIsTheSave) {
  TempDir dir, elsewhere;
  write_file(elsewhere.file("game.sv"), save_bytes());
  symlink(elsewhere.file("game.sv").c_str(), dir.file("cntl.sv").c_str());
  RunResult r = run_piped({}, CHANGE, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string after = read_file(elsewhere.file("game.sv"));
  EXPECT_TRUE(only_fields_changed(save_bytes(), after));
  EXPECT_EQ(after.substr(YEAR_OFFSET, 2), std::string("\x09\x00", 2));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("cntl.sv")));
}

// Creating is writing: a directory where nothing may be created.
TEST(DiskError, ASaveThatCannotBeCreated) {
  TempDir dir;
  chmod(dir.path().c_str(), 0555);
  RunResult r = run_piped({}, "1kk3", dir.path(), become_nobody);
  EXPECT_EQ(r.err, "Error writing drive B: cntl.sv: Permission denied. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(file_exists(dir.file("cntl.sv")));
}

TEST(DiskError, ASaveInUseByAnotherProgram) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  HeldLock lock(dir.file("cntl.sv"));
  RunResult r = run_piped({}, "1kk3", dir.path());
  EXPECT_EQ(r.err, "Error reading drive B: cntl.sv: in use by another program. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
}

TEST(DiskError, RetryOnceTheOtherProgramIsDone) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  HeldLock lock(dir.file("cntl.sv"));
  PtySession s({}, dir.path());
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("1k");
  ASSERT_TRUE(s.wait_for_text(
      23, "Error reading drive B: cntl.sv: in use by another program. Abort, Retry?"));
  lock.release();
  s.type("r");
  ASSERT_TRUE(s.wait_for_text(5, "ゲーム年"));
  s.type("k3");
  EXPECT_EQ(s.wait_exit(), 0);
}

// A view of an image that another program holds locked, with no save on it yet: the missing
// save is created only under the lock, so nothing is written.
TEST(DiskError, AnImageHeldByAnotherProgramGetsNoNewSave) {
  TempDir dir;
  std::string path = dir.file("game.hdm");
  const std::string empty = make_volume(KIND_2HD, {});
  write_file(path, empty);
  HeldLock lock(path);
  RunResult r = run_piped({"--drive-b", path}, "1kk3", dir.path());
  EXPECT_EQ(r.err, "Error writing drive B: cntl.sv: in use by another program. Abort, Retry? A\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(read_file(path) == empty) << "the image changed";
}

// The save is opened only once the disk is in: while the store's disk prompt waits, another
// program may still take the file.
TEST(DiskError, TheSaveIsFreeWhileTheStoresDiskPromptWaits) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  PtySession s({}, dir.path());
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("2k2001\r2\r3\r44\ry");
  ASSERT_TRUE(s.wait_for_text(22, "Ｂドライブにディスクをいれてください。"));
  s.settle();
  int fd = open(dir.file("cntl.sv").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "held by the store before its disk is in";
  close(fd);
  s.type("k");
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("cntl.sv")).substr(YEAR_OFFSET, 2), std::string("\x09\x00", 2));
}

// On Windows, a folder named by a long path (\\?\C:\...), whose names take backslashes only.
TEST(DiskError, AFolderNamedByAWindowsLongPath) {
  if (!runs_windows_build()) GTEST_SKIP() << "a path of the Windows build";
  TempDir dir;
  write_file(dir.file("CNTL.SV"), save_bytes());
  std::string path = "\\\\?\\Z:" + dir.path();
  for (char& c : path)
    if (c == '/') c = '\\';
  RunResult r = run_piped({"--drive-b", path}, CHANGE, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("CNTL.SV")).substr(YEAR_OFFSET, 2), std::string("\x09\x00", 2));
}

// On Windows, an image at the root of a drive, named from a folder on that drive that holds an
// image of the same name: the one at the root is the one stored into.
TEST(DiskError, AnImageAtTheRootOfAWindowsDrive) {
  if (!runs_windows_build()) GTEST_SKIP() << "a path of the Windows build";
  const char* command = getenv("MINUETA_COMMAND");
  const char* prefix = command != nullptr ? std::strstr(command, "WINEPREFIX=") : nullptr;
  if (prefix == nullptr) GTEST_SKIP() << "no Wine prefix to map a drive in";
  prefix += std::strlen("WINEPREFIX=");
  std::string drive = std::string(prefix, std::strcspn(prefix, " ")) + "/dosdevices/y:";
  TempDir root;
  std::filesystem::create_directory(root.file("sub"));
  const std::string image = make_volume(KIND_2HD, {{"cntl.sv", save_bytes()}});
  unlink(drive.c_str());
  ASSERT_EQ(symlink(root.path().c_str(), drive.c_str()), 0);
  for (const char* path : {"Y:\\game.hdm", "\\\\?\\Y:\\game.hdm"}) {
    write_file(root.file("game.hdm"), image);
    write_file(root.file("sub/game.hdm"), image);
    // Wine starts it in Y:\sub, the Unix folder it runs in.
    RunResult r = run_piped({path}, CHANGE, root.file("sub"));
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    EXPECT_EQ(get_file(root.file("game.hdm"), "cntl.sv").substr(YEAR_OFFSET, 2),
              std::string("\x09\x00", 2))
        << path;
    EXPECT_EQ(read_file(root.file("sub/game.hdm")), image) << path;
  }
  unlink(drive.c_str());
}

// Two instances change the same save: the one that stores second would undo the first's change,
// so it is refused and writes nothing.
TEST(DiskError, TwoInstancesNeverUndoEachOther) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  PtySession first({}, dir.path()), second({}, dir.path());
  for (PtySession* s : {&first, &second}) ASSERT_TRUE(s->wait_for_text(22, "どれにしますか"));
  // One after the other: a load while the other instance loads is "in use" for a moment.
  first.type("2k2001\r2\r3\r44\r");
  ASSERT_TRUE(first.wait_for_text(22, "（Ｙ／Ｎ）"));
  second.type("2k1999\r12\r4\r7\r");
  ASSERT_TRUE(second.wait_for_text(22, "（Ｙ／Ｎ）"));
  first.type("yk");
  ASSERT_TRUE(first.wait_for_text(22, "どれにしますか"));
  std::string stored = read_file(dir.file("cntl.sv"));
  second.type("yk");
  ASSERT_TRUE(second.wait_for_text(
      22, "Error writing drive B: cntl.sv was changed by another program since it was"));
  EXPECT_EQ(second.screen().row(23), "read. Abort, Retry?");
  second.type("r");  // it is checked again, and still refused
  second.settle();
  EXPECT_EQ(second.screen().row(23), "read. Abort, Retry?");
  EXPECT_EQ(read_file(dir.file("cntl.sv")), stored);
  EXPECT_EQ(stored.substr(YEAR_OFFSET, 2), std::string("\x09\x00", 2));
  // Once the file is again what the second instance read, its Retry stores.
  write_file(dir.file("cntl.sv"), save_bytes());
  second.type("r");
  ASSERT_TRUE(second.wait_for_text(22, "どれにしますか"));
  EXPECT_EQ(second.screen().row(23), "");
  second.type("3");
  EXPECT_EQ(second.wait_exit(), 0);
  first.type("3");
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("cntl.sv")).substr(YEAR_OFFSET, 2), std::string("\x07\x00", 2));
}

// A store that fails part-way is put back before the prompt, so every way out of the prompt
// leaves the save as it was: Abort, and Ctrl-C as the break.
TEST(DiskError, EveryWayOutOfThePromptLeavesTheSaveAsItWas) {
  struct Case {
    const char* keys;
    int status;
  };
  const Case cases[] = {{"a", 3}, {"A", 3}, {"\x03", 130}, {"ra", 3}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string shorter = save_bytes(30);
    write_file(dir.file("cntl.sv"), shorter);
    PtySession s({}, dir.path(), 25, 80, limit_file_size);
    ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
    s.type("2k2001\r2\r3\r44\ryk");
    ASSERT_TRUE(
        s.wait_for_text(23, "Error writing drive B: cntl.sv: File too large. Abort, Retry?"));
    EXPECT_EQ(read_file(dir.file("cntl.sv")), shorter) << "put back before the prompt";
    s.type(c.keys);
    EXPECT_EQ(s.wait_exit(), c.status) << c.keys;
    EXPECT_EQ(read_file(dir.file("cntl.sv")), shorter) << c.keys;
    if (c.status == 130) {
      EXPECT_NE(s.output().find("Retry?^C"), std::string::npos);
    }
  }
}

// A closed standard descriptor is opened on /dev/null at start, before the save can take it.
TEST(DiskError, AClosedStandardErrorIsNeverTheSave) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  PtySession s({}, dir.path(), 25, 80, [] { close(2); });
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(s.pid()) + "/fd/2", ec),
            "/dev/null");
  s.type("2k2001\r2\r3\r44\ryk3");
  EXPECT_EQ(s.wait_exit(), 0);
  std::string after = read_file(dir.file("cntl.sv"));
  EXPECT_EQ(after.size(), 5699u);
  EXPECT_TRUE(only_fields_changed(save_bytes(), after));
}

TEST(DiskError, AClosedStandardOutputIsNeverTheSave) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  RunResult r = run_piped({}, CHANGE, dir.path(), [] { close(1); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  std::string after = read_file(dir.file("cntl.sv"));
  EXPECT_EQ(after.size(), 5699u);
  EXPECT_TRUE(only_fields_changed(save_bytes(), after));
}

// Without a null device to stand in for a closed descriptor, minueta says so and starts
// nothing. Needs the right to mount: /dev/null is covered by a read-only file in a namespace of
// the child's own.
TEST(DiskError, NoNullDeviceForAClosedDescriptor) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), save_bytes());
  std::string null = dir.file("null");
  write_file(null, "");
  RunResult r = run_piped({}, CHANGE, dir.path(), [&null] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(null.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) ||
        mount(nullptr, "/dev/null", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr))
      _exit(125);
    close(0);
  });
  if (r.status == 125) GTEST_SKIP() << "cannot mount here";
  EXPECT_EQ(one_line(r.err),
            "minueta: cannot open the null device for a closed standard descriptor: Read-only "
            "file system\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("cntl.sv")), save_bytes());
}

TEST(DiskError, ADriveBThatCannotBeUsed) {
  TempDir dir;
  write_file(dir.file("file"), "");
  struct Case {
    std::string path, err;
  };
  const Case cases[] = {
      {dir.file("missing"),
       "minueta: drive B: cannot use '" + dir.file("missing") + "': No such file or directory\n"},
      {dir.file("file"),
       "minueta: drive B: cannot use '" + dir.file("file") +
           "': not a floppy image: neither .d88, .nfd nor .fdi, and not the size of a raw one\n"},
      {"/dev/null", "minueta: drive B: '/dev/null' is neither a directory nor a floppy image\n"},
      {"/no\x1b[2J\x9b\\here",
       "minueta: drive B: cannot use '/no\\x1b[2J\\x9b\\here': No such "
       "file or directory\n"},
      {"/日本\xc2\x85",
       "minueta: drive B: cannot use '/日本\\xc2\\x85': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_piped({"--drive-b", c.path}, "3", dir.path());
    EXPECT_EQ(one_line(r.err), c.err);
    EXPECT_EQ(r.status, 2);
  }
}

// Each C1 control (U+0080 to U+009F) acts on some terminal: none reaches one from a line that
// shows a name, whether it comes as UTF-8 or as a lone byte.
TEST(DiskError, EveryC1ControlInANameIsEscaped) {
  TempDir dir;
  for (int code = 0x80; code <= 0x9F; ++code) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", code);
    std::string c(1, static_cast<char>(code));
    // As UTF-8 (C2 and the code), then alone.
    std::string name = "/c1\xC2" + c + c + "end";
    std::string shown = "/c1\\xc2\\x" + std::string(hex) + "\\x" + hex + "end";
    RunResult path = run_piped({"--drive-b", name}, "3", dir.path());
    EXPECT_EQ(path.err, "minueta: drive B: cannot use '" + shown + "': No such file or directory\n")
        << hex;
    RunResult option = run_piped({"--" + name}, "3", dir.path());
    EXPECT_EQ(option.err.substr(0, option.err.find('\n')),
              "minueta: unrecognized option '--" + shown + "'")
        << hex;
  }
}

}  // namespace
