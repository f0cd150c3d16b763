/*
 * Swaps the test process's own standard input and standard error, resets the global DOS state and
 * save record, and turns the end of the program into a thrown ProcessEnded. Tear-down puts back
 * the three descriptors saved at the start.
 */
#include "tests/support/in_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/dos/system.h"
#include "platform/host/posix/signals.h"
#include "save/record.h"

namespace {
[[noreturn]] void throw_end(int status) { throw ProcessEnded{status}; }
}  // namespace

void InProcessDrive::SetUp() {
  for (int fd = 0; fd < 3; ++fd) saved_[fd] = dup(fd);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  // 64 bytes fit in the pipe's buffer, so this does not block; after them the reader meets end of
  // input.
  ASSERT_EQ(write(keys[1], std::string(64, 'k').data(), 64), 64);
  close(keys[1]);
  dup2(keys[0], 0);
  close(keys[0]);
  int err = open(drive.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(err, 2);
  close(err);
  dos::sys() = dos::System{};
  dos::sys().drive_b.path = drive.path();
  dos::sys().screen.out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dos::sys().on_end = throw_end;
  save_record = SaveRecord{};
}

void InProcessDrive::TearDown() {
  // A store cut short by the test's exception leaves the ending signals held.
  sigset_t held = host::held_signal_set();
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
  for (auto& [handle, file] : dos::sys().drive_b.open_files) file.drop_file();
  dos::present();
  close(dos::sys().screen.out_fd);
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved_[fd], fd);
    close(saved_[fd]);
  }
}
