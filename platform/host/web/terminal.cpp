// The terminal in the page: output goes to its terminal widget, and the key wait suspends the
// program (Asyncify) until the page has a key. The page has no signals, no raw mode to take and
// give back, and a screen of exactly 80 by 25.
#include "platform/host/terminal.h"

#include <emscripten.h>
#include <unistd.h>

#include <cerrno>

// clang-format off
// Without the page (a replay under Node) output goes nowhere and keys come from standard input.
EM_JS(int, page_present, (), { return Module.minueta ? 1 : 0; });
EM_JS(void, page_write, (int fd, const char* data, size_t size), {
  if (Module.minueta) Module.minueta.write(fd, HEAPU8.slice(data, data + size));
});
// The page's keys since the last wait, or a wait until there are some (or until the timeout,
// when it is not -1); the bytes are then taken into the buffer, at most `size` of them.
EM_ASYNC_JS(int, page_wait_keys, (int timeout_ms), {
  return await Module.minueta.waitKeys(timeout_ms);
});
EM_JS(int, page_take_keys, (char* buffer, int size), {
  const keys = Module.minueta.takeKeys(size);
  HEAPU8.set(keys, buffer);
  return keys.length;
});
// clang-format on

namespace host {

namespace {
constexpr int PAGE_ROWS = 25, PAGE_COLUMNS = 80;
constexpr int KEY_CHUNK = 256;

// Without the page, standard input as the POSIX host reads a terminal: what is there, and its
// end as the terminal's going away.
KeyboardWait wait_without_page(std::string& bytes) {
  char buffer[KEY_CHUNK];
  ssize_t got = read(0, buffer, sizeof buffer);
  if (got <= 0) return KeyboardWait::ended;
  bytes.append(buffer, static_cast<size_t>(got));
  return KeyboardWait::keys;
}

}  // namespace

HostError write_all(int fd, const char* data, size_t size) {
  if (fd != 1 && fd != 2) return HostError{EBADF};
  if (size > 0) page_write(fd, data, size);
  return {};
}

HostError write_output(int fd, const char* data, size_t size) { return write_all(fd, data, size); }

HostError enter_raw_keyboard(int) { return {}; }

HostError enter_alternate_screen(int fd) {
  static const char ENTER_SCREEN[] = "\x1b[?1049h\x1b[?25l";
  return write_all(fd, ENTER_SCREEN, sizeof ENTER_SCREEN - 1);
}

// The page shows what the program left; it says itself that the program has ended.
void restore_terminal() {}
HostError resume_terminal() { return {}; }
HostError install_signal_handlers() { return {}; }

KeyboardWait wait_keyboard(int timeout_ms, std::string& bytes, Events&) {
  if (!page_present()) return wait_without_page(bytes);
  if (page_wait_keys(timeout_ms) == 0) return KeyboardWait::timeout;
  char buffer[KEY_CHUNK];
  int got = page_take_keys(buffer, KEY_CHUNK);
  bytes.append(buffer, static_cast<size_t>(got));
  return KeyboardWait::keys;
}

// Standard input is the page's keyboard, never a pipe.
bool wait_piped_input(Events&) { return true; }

// xterm.js fills erased cells with the background in force.
TerminalKind terminal_kind() { return {}; }

bool window_size(int, int& rows, int& cols) {
  rows = PAGE_ROWS;
  cols = PAGE_COLUMNS;
  return true;
}

}  // namespace host
