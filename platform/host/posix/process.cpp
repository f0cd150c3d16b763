#include "platform/host/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/messages.h"
#include "platform/host/posix/signals.h"

namespace host {

std::string user_language() {
  return language_of(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                     std::getenv("LANG"));
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

HostError prepare_process() {
  // A closed standard descriptor would be taken by the next open, the save's, and output or the
  // disk-error line would then go into the save.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);  // the lowest free one: this one
    if (null != fd) {
      if (null < 0) return HostError{errno};
      close(null);
      return HostError{EBADF};
    }
  }
  // A file-size limit is then the error "File too large" of the write.
  signal(SIGXFSZ, SIG_IGN);
  return {};
}

bool is_terminal(int fd) { return isatty(fd) != 0; }

long read_input(int fd, char* buffer, size_t size) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

void hold_endings(bool hold) {
  static const sigset_t set = held_signal_set();  // once: every store holds them
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// A terminal stays when the program ends.
bool window_closes_at_end() { return false; }
void wait_for_any_key() {}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace host
