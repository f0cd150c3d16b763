#include "platform/host/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/posix/signals.h"
#include "platform/host/posix/terminal_calls.h"

namespace host {

namespace {

// Everything needed to give the terminal back and take it again; read by signal handlers, so
// plain values only.
struct TerminalState {
  int keyboard_fd = -1;                 // the raw keyboard, -1 when there is none
  struct termios saved_termios;         // its settings before raw mode, for the way out
  struct termios raw_termios;           // raw mode, for going on after a stop
  volatile sig_atomic_t raw = 0;        // raw mode is in force
  int screen_fd = -1;                   // the descriptor drawn on, -1 when not a terminal
  volatile sig_atomic_t in_screen = 0;  // the alternate screen is up
  int event_pipe[2] = {-1, -1};         // handlers write here, the key wait reads
};
TerminalState state;

constexpr char LEAVE_SCREEN[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char ENTER_SCREEN[] = "\x1b[?1049h\x1b[?25l";
constexpr char EVENT_RESIZED = 'r', EVENT_CONTINUED = 'c';
// The stops that can be caught: the suspend character or kill -TSTP, and a read or a change of
// the terminal's modes from the background.
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Through this program's own functions, so that the loader looks each call up only when it is
// first made: a piped session makes none of them.
TerminalCalls calls = {
    [](int fd, struct termios* t) { return ::tcgetattr(fd, t); },
    [](int fd, int when, const struct termios* t) { return ::tcsetattr(fd, when, t); },
    [](int sig, const struct sigaction* sa, struct sigaction* old) {
      return ::sigaction(sig, sa, old);
    }};

void set_default(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  calls.set_action(sig, &sa, nullptr);
}

void on_ending_signal(int sig) {
  restore_terminal();
  set_default(sig);
  raise(sig);  // held until the handler returns, then it ends the process as it would have
}

void post_event(char event) {
  int saved = errno;
  if (state.event_pipe[1] >= 0) {
    ssize_t ignored = write(state.event_pipe[1], &event, 1);
    (void)ignored;  // a full pipe already holds the news
  }
  errno = saved;
}

void on_stop(int sig);

struct sigaction stop_action() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  // While one gives the terminal back, the others wait: from the background, giving it back
  // would itself raise SIGTTOU, which held lets the writes and the modes through.
  sigemptyset(&sa.sa_mask);
  for (int sig : STOP_SIGNALS) sigaddset(&sa.sa_mask, sig);
  sa.sa_handler = on_stop;
  return sa;
}

// A stop from outside: the shell gets its terminal back while the process waits.
void on_stop(int sig) {
  int saved = errno;
  restore_terminal();
  set_default(sig);
  raise(sig);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the process stops here, until SIGCONT
  struct sigaction sa = stop_action();
  calls.set_action(sig, &sa, nullptr);
  // The terminal is taken back whether the process stopped or not: with no shell left to
  // continue it (an orphaned process group) the stop is dropped, and so is a SIGCONT that came
  // before the stop did.
  post_event(EVENT_CONTINUED);
  errno = saved;
}

void on_resize(int) { post_event(EVENT_RESIZED); }
void on_continue(int) { post_event(EVENT_CONTINUED); }

bool set_raw(int when) {
  int result;
  do {
    result = calls.set_attributes(state.keyboard_fd, when, &state.raw_termios);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  state.raw = 1;
  return true;
}

HostError show_screen() {
  state.in_screen = 1;
  return write_all(state.screen_fd, ENTER_SCREEN, sizeof ENTER_SCREEN - 1);
}

// What the event pipe holds, read out.
Events take_events() {
  Events events;
  char buf[64];
  ssize_t n;
  while (state.event_pipe[0] >= 0 && (n = read(state.event_pipe[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == EVENT_RESIZED) events.resized = true;
      if (buf[i] == EVENT_CONTINUED) events.continued = true;
    }
  }
  return events;
}

}  // namespace

TerminalCalls& terminal_calls() { return calls; }

HostError write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HostError{errno != 0 ? errno : EIO};
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

HostError write_output(int fd, const char* data, size_t size) {
  sigset_t quiet, old;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGPIPE);
  sigaddset(&quiet, SIGTSTP);
  sigprocmask(SIG_BLOCK, &quiet, &old);
  HostError written = write_all(fd, data, size);
  if (written.error == EPIPE) {
    // The SIGPIPE this write raised is taken here, so it does not end the process later.
    // (sigwait, not sigtimedwait, which macOS lacks: it returns at once for a pending signal.)
    sigset_t pipe_signal, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    int taken;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1)
      sigwait(&pipe_signal, &taken);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return written;
}

// The failure errno tells of; never none, for a call that failed without setting it.
HostError failed() { return HostError{errno != 0 ? errno : EIO}; }

HostError enter_raw_keyboard(int fd) {
  struct termios t;
  if (calls.get_attributes(fd, &t) != 0) return failed();
  state.saved_termios = t;
  // No canonical lines and no echo: the console does its own line input.
  t.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  // Ctrl-C and Ctrl-\ are keys, no signals: Ctrl-C must reach the program as the break key.
  // The suspend character (Ctrl-Z) still stops the program, as in any full-screen program; the
  // handler of the stop gives the terminal back. Typed keys and output are not flushed by it.
  t.c_lflag |= ISIG | NOFLSH;
  t.c_cc[VINTR] = _POSIX_VDISABLE;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
#ifdef VDSUSP
  t.c_cc[VDSUSP] = _POSIX_VDISABLE;  // BSD's delayed suspend, Ctrl-Y: a key
#endif
#ifdef VSTATUS
  // BSD's Ctrl-T: its status line would be drawn over the screen.
  t.c_cc[VSTATUS] = _POSIX_VDISABLE;
#endif
  // Enter arrives as CR, as on the PC-98; Ctrl-S and Ctrl-Q are keys, not flow control.
  t.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  state.raw_termios = t;
  state.keyboard_fd = fd;
  if (set_raw(TCSAFLUSH)) return {};
  HostError e = failed();
  state.keyboard_fd = -1;
  return e;
}

HostError enter_alternate_screen(int fd) {
  state.screen_fd = fd;
  return show_screen();
}

void restore_terminal() {
  // Only async-signal-safe calls here.
  if (state.in_screen) {
    state.in_screen = 0;
    write_all(state.screen_fd, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
  }
  if (state.raw) {
    state.raw = 0;
    calls.set_attributes(state.keyboard_fd, TCSAFLUSH, &state.saved_termios);
  }
}

HostError resume_terminal() {
  // Raw mode is set again even where it seems in force: a stop that could not be caught
  // (SIGSTOP) leaves it to the shell, which may have put its own settings back. Typed keys are
  // kept.
  if (state.keyboard_fd >= 0 && !set_raw(TCSADRAIN)) return failed();
  if (state.screen_fd >= 0) return show_screen();
  return {};
}

HostError install_signal_handlers() {
  if (state.event_pipe[0] < 0) {
    if (pipe(state.event_pipe) != 0) return failed();
    for (int fd : state.event_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  // A second signal waits until the first has given the terminal back and ended the process.
  sigfillset(&sa.sa_mask);
  sa.sa_handler = on_ending_signal;
  for (const auto& list : {ending_signals(), fault_signals()})
    for (int sig : list)
      if (calls.set_action(sig, &sa, nullptr) != 0) return failed();
  sigemptyset(&sa.sa_mask);
  struct sigaction stop = stop_action();
  for (int sig : STOP_SIGNALS)
    if (calls.set_action(sig, &stop, nullptr) != 0) return failed();
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = on_resize;
  if (calls.set_action(SIGWINCH, &sa, nullptr) != 0) return failed();
  sa.sa_handler = on_continue;
  if (calls.set_action(SIGCONT, &sa, nullptr) != 0) return failed();
  return {};
}

KeyboardWait wait_keyboard(int timeout_ms, std::string& bytes, Events& events) {
  for (;;) {
    struct pollfd fds[2] = {{0, POLLIN, 0}, {state.event_pipe[0], POLLIN, 0}};
    int n = poll(fds, state.event_pipe[0] >= 0 ? 2 : 1, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return KeyboardWait::ended;
    }
    if (n == 0) return KeyboardWait::timeout;
    if (fds[1].revents & POLLIN) {
      events = take_events();
      return KeyboardWait::events;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[256];
      ssize_t got = read(0, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return KeyboardWait::ended;
      bytes.append(buf, static_cast<size_t>(got));
      return KeyboardWait::keys;
    }
  }
}

bool wait_piped_input(Events& events) {
  while (state.event_pipe[0] >= 0) {
    struct pollfd fds[2] = {{0, POLLIN, 0}, {state.event_pipe[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // the read tells what is wrong
    if (fds[1].revents & POLLIN) {
      events = take_events();
      return false;
    }
    if (fds[0].revents != 0) return true;
  }
  return true;
}

TerminalKind terminal_kind() { return terminal_kind_of(std::getenv("TERM")); }

bool window_size(int fd, int& rows, int& cols) {
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

}  // namespace host
