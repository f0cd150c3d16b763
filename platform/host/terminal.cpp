#include "platform/host/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace host {

namespace {

// Everything needed to give the terminal back; read by signal handlers, so plain values only.
struct TerminalState {
  int keyboard_fd = -1;           // raw-mode descriptor, -1 when not raw
  struct termios saved_termios;   // its settings before raw mode
  int screen_fd = -1;             // descriptor in the alternate screen, -1 when not
  int resize_pipe[2] = {-1, -1};  // SIGWINCH writes here, the key wait reads
};
TerminalState state;

constexpr char LEAVE_SCREEN[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char ENTER_SCREEN[] = "\x1b[?1049h\x1b[?25l";

const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                              SIGBUS, SIGFPE,  SIGILL, SIGABRT};

void on_ending_signal(int sig) {
  restore_terminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_resize(int) {
  int saved = errno;
  if (state.resize_pipe[1] >= 0) {
    char b = 'r';
    ssize_t ignored = write(state.resize_pipe[1], &b, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void enter_raw_keyboard(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  state.saved_termios = t;
  // No canonical lines and no echo: the console does its own line input.
  t.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  // No signals from Ctrl-C, Ctrl-Z or Ctrl-\: Ctrl-C must reach the program as the break key.
  t.c_lflag &= ~ISIG;
  // Enter arrives as CR, as on the PC-98; Ctrl-S and Ctrl-Q are keys, not flow control.
  t.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSAFLUSH, &t) == 0) state.keyboard_fd = fd;
}

void enter_alternate_screen(int fd) {
  state.screen_fd = fd;
  write_all(fd, ENTER_SCREEN, sizeof ENTER_SCREEN - 1);
}

void restore_terminal() {
  // Only async-signal-safe calls here.
  if (state.screen_fd >= 0) {
    write_all(state.screen_fd, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
    state.screen_fd = -1;
  }
  if (state.keyboard_fd >= 0) {
    tcsetattr(state.keyboard_fd, TCSAFLUSH, &state.saved_termios);
    state.keyboard_fd = -1;
  }
}

void install_signal_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_ending_signal;
  for (int sig : ENDING_SIGNALS) sigaction(sig, &sa, nullptr);
  if (pipe(state.resize_pipe) == 0) {
    for (int fd : state.resize_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    sa.sa_handler = on_resize;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
  }
}

int resize_fd() { return state.resize_pipe[0]; }

bool take_resize() {
  char buf[64];
  bool resized = false;
  while (state.resize_pipe[0] >= 0 && read(state.resize_pipe[0], buf, sizeof buf) > 0)
    resized = true;
  return resized;
}

bool window_size(int fd, int& rows, int& cols) {
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

}  // namespace host
