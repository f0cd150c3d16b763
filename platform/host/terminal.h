// The host terminal: raw keyboard, the alternate screen, and putting both back on every way out.
#pragma once

#include <cstddef>

namespace host {

// Writes all of it, through short writes and EINTR. False when the descriptor fails.
bool write_all(int fd, const char* data, size_t size);

// Raw mode on the keyboard descriptor, so keys come one by one, unechoed, Ctrl-C included.
void enter_raw_keyboard(int fd);
// The alternate screen on the output descriptor, so the user's own screen comes back after.
void enter_alternate_screen(int fd);
// Undoes both, in reverse order; safe to call more than once and from a signal handler.
void restore_terminal();

// Restores the terminal before a fatal or ending signal takes the process down, and turns
// SIGWINCH into a byte on resize_fd().
void install_signal_handlers();
int resize_fd();
// Reads what resize_fd() holds; true when a resize happened since the last call.
bool take_resize();

// The window size of a terminal descriptor; false when it cannot be told.
bool window_size(int fd, int& rows, int& cols);

}  // namespace host
