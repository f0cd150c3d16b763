// The host terminal: raw keyboard, the alternate screen, and putting both back on every way out.
#pragma once

#include <cstddef>
#include <string>

#include "platform/host/process.h"
#include "platform/host/terminal_kind.h"

namespace host {

// Writes all of it, through short writes and EINTR. The host's error when the descriptor fails.
HostError write_all(int fd, const char* data, size_t size);
// The same for the program's output: a reader that has gone is the error EPIPE, not a SIGPIPE
// that would end the process before it could give the terminal back and say why; a stop waits
// until the bytes are out, so no sequence is cut in two.
HostError write_output(int fd, const char* data, size_t size);

// Raw mode on the keyboard descriptor, so keys come one by one, unechoed, Ctrl-C included.
// A failure when the terminal does not take it.
HostError enter_raw_keyboard(int fd);
// The alternate screen on the output descriptor, so the user's own screen comes back after.
// A failure when it cannot be written; ENOTTY's for a console that cannot draw it at all.
HostError enter_alternate_screen(int fd);
// Undoes both, in reverse order; safe to call more than once and from a signal handler.
void restore_terminal();
// Raw mode and the alternate screen again after a stop gave them back.
HostError resume_terminal();

// Gives the terminal back before whatever ends the process from outside takes it down (POSIX:
// any signal whose default ends the process, and SIGTSTP before it stops it; Windows: the
// console's Ctrl-Break and close). A window's resize and a return from a stop become events
// for the key wait to act on, since nothing may be drawn from a handler. A failure when one
// cannot be set.
HostError install_signal_handlers();

struct Events {
  bool resized = false;    // the window's size may have changed
  bool continued = false;  // the process went on after a stop
};

// What a wait for the terminal keyboard brought.
enum class KeyboardWait { keys, events, timeout, ended };
// Waits up to `timeout_ms` (-1: no limit) for keys on the terminal keyboard (descriptor 0),
// whose bytes, as a terminal sends them, are appended to `bytes`, or for host events, which are
// put in `events`.
KeyboardWait wait_keyboard(int timeout_ms, std::string& bytes, Events& events);
// With a piped standard input and the screen on a terminal: true once the pipe has something
// to read (or its end), false when host events come first, put in `events`.
bool wait_piped_input(Events& events);

// What the terminal on standard output is, as far as the screen cares.
TerminalKind terminal_kind();

// The window size of a terminal descriptor; false when it cannot be told.
bool window_size(int fd, int& rows, int& cols);

}  // namespace host
