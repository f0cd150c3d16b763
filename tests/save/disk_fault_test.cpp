// Faults injected into every host file call of a load and a store.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

std::string original() {
  std::string bytes(5699, '\0');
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

TEST_F(DiskFault, AnErrorAtAnyCallOfAStoreLeavesEveryOtherByteAsItWas) {
  int faults = 0;
  for (int at = 1;; ++at) {
    write_file(save, original());
    inject(0);
    load_record();
    save_record.year_index = 9;
    save_record.month_week = 47;
    save_record.money = 16777216;
    inject(at);
    try {
      store_record();
    } catch (const ProcessEnded& end) {
      EXPECT_EQ(end.status, dos::STATUS_ABORT) << "call " << at;
      std::string after = read_file(save);
      ASSERT_EQ(after.size(), 5699u) << "call " << at;
      for (size_t i = 0; i < after.size(); ++i) {
        if (!is_field(i)) {
          ASSERT_EQ(after[i], original()[i]) << "call " << at << ", offset " << i;
        }
      }
      ++faults;
      continue;
    }
    break;
  }
  EXPECT_EQ(faults, 17) << "the open, seven writes, the sync, seven reads back and the close";
  EXPECT_NE(standard_error().find(
                "Error writing drive B: cntl.sv: Input/output error. Abort, Retry? A\n"),
            std::string::npos);
}

TEST_F(DiskFault, AStoreThatReadsBackWrongIsNotDone) {
  write_file(save, original());
  load_record();
  save_record.money = 1;
  // Writes that claim success but put nothing on the disk.
  dos::sys().files.write = [](int, const void*, size_t n) { return static_cast<ssize_t>(n); };
  EXPECT_THROW(store_record(), ProcessEnded);
  EXPECT_NE(standard_error().find(
                "Error writing drive B: cntl.sv: the data read back differs. Abort, Retry? A"),
            std::string::npos);
}

int writes_done = 0;
bool closed = false;
bool closed_when_delivered = false;
int delivered = 0;

TEST_F(DiskFault, EndingSignalsWaitUntilTheStoreIsDone) {
  write_file(save, original());
  load_record();
  save_record.money = 77;
  struct sigaction sa {
  }, old_term{}, old_int{};
  sa.sa_handler = [](int) {
    ++delivered;
    closed_when_delivered = closed;
  };
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGINT, &sa, &old_int);
  dos::sys().files.write = [](int fd, const void* b, size_t n) {
    if (writes_done++ == 0) {
      raise(SIGTERM);
      raise(SIGINT);
    }
    return ::write(fd, b, n);
  };
  dos::sys().files.close = [](int fd) {
    closed = true;
    return ::close(fd);
  };
  store_record();
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  EXPECT_EQ(delivered, 2);
  EXPECT_TRUE(closed_when_delivered) << "the signals came only after the record was on the disk";
  EXPECT_EQ(read_file(save).substr(51, 4), std::string("\x4d\x00\x00\x00", 4));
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
