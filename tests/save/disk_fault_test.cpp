// Faults injected into every host file call of a load and a store.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/dos/system.h"
#include "save/record.h"
#include "tests/support/fields.h"
#include "tests/support/in_process.h"

namespace {

using DiskFault = InProcessDrive;

int calls_made = 0;
int fail_at = 0;  // the call that fails with EIO; 0 for none
int fault_errno = EIO;

bool failing() {
  if (++calls_made != fail_at) return false;
  errno = fault_errno;
  return true;
}
int open_f(const char* p, int flags, mode_t mode) {
  return failing() ? -1 : ::open(p, flags, mode);
}
ssize_t read_f(int fd, void* b, size_t n) { return failing() ? -1 : ::read(fd, b, n); }
ssize_t write_f(int fd, const void* b, size_t n) { return failing() ? -1 : ::write(fd, b, n); }
ssize_t pread_f(int fd, void* b, size_t n, off_t at) {
  return failing() ? -1 : ::pread(fd, b, n, at);
}
int fsync_f(int fd) { return failing() ? -1 : ::fsync(fd); }
int close_f(int fd) {
  if (!failing()) return ::close(fd);
  ::close(fd);  // as on Linux: the descriptor is gone even when close reports an error
  return -1;
}

std::string original(size_t size = 5699) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 11 + 5);
  return bytes;
}

void inject(int at) {
  dos::FileCalls& f = dos::sys().files;
  f = dos::host_file_calls();
  f.open = open_f;
  f.read = read_f;
  f.write = write_f;
  f.pread = pread_f;
  f.fsync = fsync_f;
  f.close = close_f;
  calls_made = 0;
  fail_at = at;
}

// The keys that the next disk prompts and error prompts read, in place of what is left.
void keys(const std::string& typed) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(p[1]);
  dup2(p[0], 0);
  close(p[0]);
  dos::sys().piped_in.clear();
  dos::sys().piped_in_pos = 0;
}

TEST_F(DiskFault, AnErrorAtAnyCallOfALoadIsReportedAndAborts) {
  write_file(save, original());
  int faults = 0;
  for (int at = 1;; ++at) {
    inject(at);
    try {
      load_record();
    } catch (const ProcessEnded& end) {
      EXPECT_EQ(end.status, dos::STATUS_ABORT) << "call " << at;
      ++faults;
      continue;
    }
    break;  // no call left to fail
  }
  EXPECT_EQ(faults, 9) << "the open, seven reads and the close";
  EXPECT_NE(standard_error().find(
                "Error reading drive B: cntl.sv: Input/output error. Abort, Retry? A\n"),
            std::string::npos);
  EXPECT_EQ(read_file(save), original());
}

// The file is put back before the prompt: whatever the answer, the save is as it was.
TEST_F(DiskFault, AnErrorAtAnyCallOfAStorePutsTheFileBack) {
  struct Case {
    size_t size;
    int calls;
    const char* what;
  };
  const Case cases[] = {
      {5699, 19,
       "the open, two reads to compare (the second meets the end), seven writes, the sync, "
       "seven reads back and the close"},
      {30, 19, "a short file, extended by the store and cut back"},
      {9000, 18, "a longer file: one read to compare"},
  };
  for (const Case& c : cases) {
    std::string before = original(c.size);
    int faults = 0;
    for (int at = 1;; ++at) {
      write_file(save, before);
      keys("kk");
      inject(0);
      load_record();
      save_record.year_index = 9;
      save_record.month_week = 47;
      save_record.money = 16777216;
      inject(at);
      try {
        store_record();
      } catch (const ProcessEnded& end) {
        EXPECT_EQ(end.status, dos::STATUS_ABORT) << c.size << ", call " << at;
        ASSERT_EQ(read_file(save), before) << c.size << ", call " << at;
        ++faults;
        continue;
      }
      break;
    }
    EXPECT_EQ(faults, c.calls) << c.what;
  }
  EXPECT_NE(standard_error().find(
                "Error writing drive B: cntl.sv: Input/output error. Abort, Retry? A\n"),
            std::string::npos);
}

TEST_F(DiskFault, APutBackThatFailsTooIsOnTheLine) {
  write_file(save, original());
  load_record();
  save_record.money = 5;
  inject(6);  // the open, two reads to compare, two writes: the third write fails
  dos::sys().files.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  EXPECT_THROW(store_record(), ProcessEnded);
  EXPECT_EQ(standard_error(),
            "Error writing drive B: cntl.sv: Input/output error; the save is part-written. "
            "Abort, Retry? A\n");
}

int writes_done = 0;
bool closed = false;
std::vector<int> delivered;
std::vector<bool> closed_when_delivered;

// Every signal that would end the process, not only the keyboard's.
const int HELD[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE};

TEST_F(DiskFault, EndingSignalsWaitUntilTheStoreIsDone) {
  write_file(save, original());
  load_record();
  save_record.money = 77;
  struct sigaction sa {};
  sa.sa_handler = [](int sig) {
    delivered.push_back(sig);
    closed_when_delivered.push_back(closed);
  };
  std::vector<struct sigaction> old(std::size(HELD));
  for (size_t i = 0; i < std::size(HELD); ++i) sigaction(HELD[i], &sa, &old[i]);
  dos::sys().files.write = [](int fd, const void* b, size_t n) {
    if (writes_done++ == 0)
      for (int sig : HELD) raise(sig);
    return ::write(fd, b, n);
  };
  dos::sys().files.close = [](int fd) {
    closed = true;
    return ::close(fd);
  };
  store_record();
  for (size_t i = 0; i < std::size(HELD); ++i) sigaction(HELD[i], &old[i], nullptr);
  EXPECT_EQ(delivered.size(), std::size(HELD));
  for (size_t i = 0; i < delivered.size(); ++i)
    EXPECT_TRUE(closed_when_delivered[i]) << "signal " << delivered[i] << " came before the close";
  EXPECT_EQ(read_file(save).substr(MONEY_OFFSET, 4), std::string("\x4d\x00\x00\x00", 4));
}

}  // namespace

namespace {

int interrupted_calls = 0;

TEST_F(DiskFault, ShortWritesAndInterruptedCallsStillStoreTheWholeRecord) {
  write_file(save, original());
  load_record();
  save_record.money = 16777216;
  // Every other call is interrupted; the rest move at most seven bytes.
  dos::sys().files.write = [](int fd, const void* b, size_t n) -> ssize_t {
    if (++interrupted_calls % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, b, n < 7 ? n : 7);
  };
  dos::sys().files.read = [](int fd, void* b, size_t n) -> ssize_t {
    if (++interrupted_calls % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::read(fd, b, n < 5 ? n : 5);
  };
  store_record();
  std::string expected = original();
  expected.replace(51, 4, std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(read_file(save), expected);
  save_record = SaveRecord{};
  load_record();
  EXPECT_EQ(uint32_t{save_record.money}, 16777216u);
}

}  // namespace
