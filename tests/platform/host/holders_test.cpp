// The search for other programs that hold a file open for writing, on a process such as an
// emulator may be: thousands of descriptors, the file's among the last, and a name of any bytes.
#include "platform/host/holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/run.h"

namespace {

constexpr int DESCRIPTORS = 4000;  // their listing takes many times the 8 KiB of one read

// Another process with `DESCRIPTORS` open, /dev/null opened with `filler`, the file at `path`
// opened with `flags` as the last of them, and `name` as its command name, until it goes.
class Holder {
 public:
  Holder(const std::string& path, const char* name, int flags = O_RDWR, int filler = O_RDONLY) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(hold_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold_[1]);
      struct rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
      int null = open("/dev/null", filler);
      for (int fd = 10; fd < DESCRIPTORS; ++fd)
        if (fd != ready[1] && fd != hold_[0] && dup2(null, fd) != fd) _exit(1);
      int file = open(path.c_str(), flags);
      if (file < 0 || dup2(file, DESCRIPTORS + 10) < 0) _exit(1);
      close(file);
      prctl(PR_SET_NAME, name);
      if (write(ready[1], "h", 1) != 1) _exit(1);
      char c;
      while (read(hold_[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold_[0]);
    char c;
    held_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~Holder() {
    close(hold_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  int hold_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

host::FileIdentity identity_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return host::FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

TEST(Holders, AWriterIsFoundAmongThousandsOfDescriptors) {
  TempDir dir;
  std::string path = dir.file("cntl.sv");
  write_file(path, std::string(5699, 's'));
  Holder holder(path, "emulator");
  ASSERT_TRUE(holder.held());
  std::vector<host::Holder> found = host::writers_of(identity_of(path));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, holder.pid());
  EXPECT_EQ(found[0].name, "emulator");
}

// The name goes on the disk-error line: none of its bytes may act on the terminal there.
TEST(Holders, AWritersNameWithControlBytesIsShownWithoutThem) {
  TempDir dir;
  std::string path = dir.file("cntl.sv");
  write_file(path, std::string(5699, 's'));
  Holder holder(path, "emu\x1b[2J\x07\x9b\x7f\tx");
  ASSERT_TRUE(holder.held());
  std::vector<host::Holder> found = host::writers_of(identity_of(path));
  ASSERT_EQ(found.size(), 1u);
  const std::string& name = found[0].name;
  for (char c : name)
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<uint8_t>(c));
  EXPECT_EQ(name.substr(0, 3), "emu");
  EXPECT_NE(name.find("[2J"), std::string::npos) << name;
  EXPECT_EQ(name.back(), 'x') << name;
}

// Every descriptor open for writing is looked at more closely, by what it leads to, whatever
// name the writer opened the file by; one open only for reading never counts.
TEST(Holders, AWriterIsFoundByTheFileItHoldsNotByTheName) {
  struct Case {
    const char* what;
    bool by_a_hard_link;
    int flags, filler;
    bool found;
  } cases[] = {
      {"by a hard link, for writing", true, O_RDWR, O_RDONLY, true},
      {"for writing only", false, O_WRONLY, O_RDONLY, true},
      {"among thousands of others open for writing", false, O_RDWR, O_RDWR, true},
      {"by a hard link, among thousands open for writing", true, O_WRONLY, O_WRONLY, true},
      {"for reading only, among thousands open for writing", false, O_RDONLY, O_RDWR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.file("cntl.sv"), other = dir.file("disk.img");
    write_file(path, std::string(5699, 's'));
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    Holder holder(c.by_a_hard_link ? other : path, "emulator", c.flags, c.filler);
    ASSERT_TRUE(holder.held());
    std::vector<host::Holder> found = host::writers_of(identity_of(path));
    ASSERT_EQ(found.size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(found[0].pid, holder.pid());
    }
  }
}

// A writer that holds the file once under the name, replaced since by another file, holds the
// old one: the new file has no writer, the old one (still reached by a hard link) has it.
TEST(Holders, AWriterOfAFileReplacedUnderItsNameHoldsTheOldOne) {
  TempDir dir;
  std::string path = dir.file("cntl.sv"), kept = dir.file("old.sv"), fresh = dir.file("new.sv");
  write_file(path, std::string(5699, 's'));
  ASSERT_EQ(link(path.c_str(), kept.c_str()), 0);
  Holder holder(path, "emulator");
  ASSERT_TRUE(holder.held());
  write_file(fresh, std::string(5699, 'n'));
  ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
  EXPECT_TRUE(host::writers_of(identity_of(path)).empty());
  std::vector<host::Holder> found = host::writers_of(identity_of(kept));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, holder.pid());
}

// Another user than root looks only at processes of its own, asked first whose they are: its
// own writer, among thousands of descriptors, is still found, by its pid.
TEST(Holders, AUserOtherThanRootStillFindsAWriterOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "the other tests run as that user already";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  std::string path = dir.file("cntl.sv");
  write_file(path, std::string(5699, 's'));
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // As a program the user started: one that changed its user is kept from being looked into.
    prctl(PR_SET_DUMPABLE, 1);
    Holder holder(path, "emulator");
    if (!holder.held()) _exit(3);
    std::vector<host::Holder> found = host::writers_of(identity_of(path));
    _exit(found.size() == 1 && found[0].pid == holder.pid() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The look with the file open here for reading only, in a process of its own under strace (the
// test binary again, the test below alone), so that what it lists is seen: the case in LOOK_CASE,
// the file in LOOK_FILE. The test passes when the answer is right for the case.
void look_traced(const std::string& c, const char* path) {
  if (c == "another user's file") {
    // A lease on a file not this user's is refused: the look must search.
    ASSERT_EQ(setgid(65534), 0);
    ASSERT_EQ(setuid(65534), 0);
    prctl(PR_SET_DUMPABLE, 1);
  }
  Holder holder(path, "emulator", c == "a writer" ? O_RDWR : O_RDONLY);
  ASSERT_TRUE(holder.held());
  int own = open(path, O_RDONLY);
  ASSERT_GE(own, 0);
  std::vector<host::Holder> found = host::writers_of(identity_of(path));
  close(own);
  if (c == "a writer") {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, holder.pid());
    EXPECT_EQ(found[0].name, "emulator");
  } else {
    EXPECT_TRUE(found.empty());
  }
}

// While other programs only read the file, the look answers from a read lease, never listing
// the processes; a writer is still found and named, by the search; so is the answer for a file
// of another user, on which no lease is granted.
TEST(Holders, OnlyReadersAreToldWithoutTheSearch) {
  if (const char* c = std::getenv("LOOK_CASE")) return look_traced(c, std::getenv("LOOK_FILE"));
  if (!has_strace()) GTEST_SKIP() << "no strace";
  struct Case {
    const char* what;
    bool searched;
  } cases[] = {
      {"only readers", false},
      {"a writer", true},
      {"another user's file", true},
  };
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string binary(self, static_cast<size_t>(n));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::string path = dir.file("game.hdm"), log = dir.file("trace");
    write_file(path, std::string(5699, 's'));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    pid_t child = fork();
    if (child == 0) {
      setenv("LOOK_CASE", c.what, 1);
      setenv("LOOK_FILE", path.c_str(), 1);
      no_leak_check();
      int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 1) != 1) _exit(127);
      exec_command({"strace", "-qq", "-y", "-e", "trace=getdents64", "-o", log, binary,
                    "--gtest_filter=Holders.OnlyReadersAreToldWithoutTheSearch"});
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(log);
    std::stringstream calls;
    calls << in.rdbuf();
    // The search lists /proc itself; the lease lists only this process's own descriptors.
    bool listed_proc = std::regex_search(calls.str(), std::regex("getdents64\\(\\d+</proc>"));
    EXPECT_EQ(listed_proc, c.searched) << calls.str().substr(0, 2000);
  }
}

}  // namespace
