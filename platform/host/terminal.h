// The host terminal: raw keyboard, the alternate screen, and putting both back on every way out.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

namespace host {

// The host calls that set the terminal up; tests put failing ones in their place.
struct TerminalCalls {
  int (*get_attributes)(int fd, struct termios* settings);
  int (*set_attributes)(int fd, int when, const struct termios* settings);
  int (*set_action)(int sig, const struct sigaction* action, struct sigaction* old);
};
TerminalCalls& terminal_calls();

// Writes all of it, through short writes and EINTR. False when the descriptor fails.
bool write_all(int fd, const char* data, size_t size);
// The same for the program's output: a reader that has gone is the error EPIPE, not a SIGPIPE
// that would end the process before it could give the terminal back and say why; a stop waits
// until the bytes are out, so no sequence is cut in two.
bool write_output(int fd, const char* data, size_t size);

// Raw mode on the keyboard descriptor, so keys come one by one, unechoed, Ctrl-C included.
// False, with errno, when the terminal does not take it.
bool enter_raw_keyboard(int fd);
// The alternate screen on the output descriptor, so the user's own screen comes back after.
// False, with errno, when it cannot be written.
bool enter_alternate_screen(int fd);
// Undoes both, in reverse order; safe to call more than once and from a signal handler.
void restore_terminal();
// Raw mode and the alternate screen again after a stop gave them back; false, with errno.
bool resume_terminal();

// Gives the terminal back before any signal whose default ends the process takes it down, and
// before SIGTSTP stops it; SIGWINCH and SIGCONT become bytes on event_fd(), for the key wait to
// act on, since nothing may be drawn from a handler. False, with errno, when one cannot be set.
bool install_signal_handlers();
int event_fd();

struct Events {
  bool resized = false;    // the window's size may have changed
  bool continued = false;  // the process went on after a stop
};
// What event_fd() holds, read out.
Events take_events();

// The window size of a terminal descriptor; false when it cannot be told.
bool window_size(int fd, int& rows, int& cols);

}  // namespace host
