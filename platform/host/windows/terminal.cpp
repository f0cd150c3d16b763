// The Windows console as the host terminal: virtual-terminal output in UTF-8, keys read as
// console input events, and every mode and code page given back on every way out.
#include <windows.h>
// After windows.h, which it needs.
#include <io.h>

#include <cerrno>
#include <string>

#include "platform/host/terminal.h"
#include "platform/host/windows/console.h"
#include "platform/host/windows/errors.h"

namespace host {

namespace {

// Everything needed to give the console back; the control handler runs on a thread of its
// own, so the restoring happens under a lock, once.
struct ConsoleState {
  HANDLE keyboard = INVALID_HANDLE_VALUE;  // console input in raw mode, or invalid
  DWORD saved_input_mode = 0;
  HANDLE screen = INVALID_HANDLE_VALUE;  // console output in VT mode, or invalid
  DWORD saved_output_mode = 0;
  UINT saved_output_cp = 0;    // 0 when not changed
  int rows = 0, cols = 0;      // the window's size when last looked at
  wchar_t high_surrogate = 0;  // first half of a character typed in two events
  SRWLOCK lock = SRWLOCK_INIT;
};
ConsoleState state;

constexpr char LEAVE_SCREEN[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char ENTER_SCREEN[] = "\x1b[?1049h\x1b[?25l";
constexpr int STATUS_BREAK = 130;     // as a POSIX shell reports SIGINT
constexpr int STATUS_CLOSED = 129;    // as SIGHUP: the console went away
constexpr DWORD SIZE_CHECK_MS = 250;  // conhost sends no event when only the window changes

// Turns a Ctrl-C the console took for itself into the key, so the break comes where keys are
// read, as on the PC-98, and never in the middle of something else.
void type_ctrl_c() {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = TRUE;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = 'C';
  r.Event.KeyEvent.uChar.UnicodeChar = 0x03;
  r.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  DWORD written;
  WriteConsoleInputW(state.keyboard, &r, 1, &written);
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (state.keyboard != INVALID_HANDLE_VALUE) {
        type_ctrl_c();
        return TRUE;
      }
      wait_while_held();
      restore_terminal();
      ExitProcess(STATUS_BREAK);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      wait_while_held();
      restore_terminal();
      ExitProcess(STATUS_CLOSED);
  }
  return FALSE;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// What an xterm sends for the keys that have no character; the key decoder knows these.
const char* sequence_of(WORD virtual_key) {
  switch (virtual_key) {
    case VK_UP:
      return "\x1b[A";
    case VK_DOWN:
      return "\x1b[B";
    case VK_RIGHT:
      return "\x1b[C";
    case VK_LEFT:
      return "\x1b[D";
    case VK_DELETE:
      return "\x1b[3~";
    case VK_F1:
      return "\x1bOP";
    case VK_F2:
      return "\x1bOQ";
    case VK_F3:
      return "\x1bOR";
    case VK_F4:
      return "\x1bOS";
    case VK_F5:
      return "\x1b[15~";
    case VK_F6:
      return "\x1b[17~";
    case VK_F7:
      return "\x1b[18~";
    case VK_F8:
      return "\x1b[19~";
    case VK_F9:
      return "\x1b[20~";
    case VK_F10:
      return "\x1b[21~";
  }
  return nullptr;
}

// The bytes a terminal would have sent for one key event.
void key_bytes(const KEY_EVENT_RECORD& key, std::string& out) {
  wchar_t ch = key.uChar.UnicodeChar;
  // A character entered with Alt and the keypad arrives when Alt is let go.
  bool typed = key.bKeyDown || (ch != 0 && key.wVirtualKeyCode == VK_MENU);
  if (!typed) return;
  for (WORD i = 0; i < (key.wRepeatCount > 0 ? key.wRepeatCount : 1); ++i) {
    if (ch == 0) {
      if (const char* seq = sequence_of(key.wVirtualKeyCode)) out += seq;
    } else if (ch >= 0xD800 && ch < 0xDC00) {
      state.high_surrogate = ch;
    } else if (ch >= 0xDC00 && ch < 0xE000) {
      if (state.high_surrogate != 0)
        append_utf8(out, 0x10000 + ((state.high_surrogate - 0xD800) << 10) + (ch - 0xDC00));
      state.high_surrogate = 0;
    } else {
      append_utf8(out, ch);
    }
  }
}

bool window_changed() {
  int rows, cols;
  if (!window_size(1, rows, cols) || (rows == state.rows && cols == state.cols)) return false;
  state.rows = rows;
  state.cols = cols;
  return true;
}

}  // namespace

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_console(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool write_console(HANDLE h, const char* data, size_t size) {
  // The bytes are UTF-8; the console takes UTF-16 whatever its code page.
  std::wstring text(size, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), text.data(),
                              static_cast<int>(text.size()));
  if (n <= 0) return size == 0;
  const wchar_t* p = text.data();
  while (n > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(h, p, static_cast<DWORD>(n), &written, nullptr) || written == 0)
      return false;
    p += written;
    n -= static_cast<int>(written);
  }
  return true;
}

// A reader that has gone is EPIPE, as on POSIX.
HostError write_all(int fd, const char* data, size_t size) {
  HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return HostError{errno_of(GetLastError())};
  if (is_console(h))
    return write_console(h, data, size) ? HostError{} : HostError{errno_of(GetLastError())};
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return HostError{errno_of(GetLastError())};
    data += written;
    size -= written;
  }
  return {};
}

HostError enter_raw_keyboard(int fd) {
  HANDLE h = handle_of(fd);
  DWORD mode;
  if (!is_console(h) || !GetConsoleMode(h, &mode)) return HostError{ENOTTY};
  // Keys one by one as events, unechoed, Ctrl-C among them (no processed input); the window's
  // size changes as events too.
  DWORD raw = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS | (mode & ENABLE_QUICK_EDIT_MODE);
  if (!SetConsoleMode(h, raw)) return HostError{EIO};
  state.saved_input_mode = mode;
  state.keyboard = h;
  return {};
}

HostError enter_alternate_screen(int fd) {
  HANDLE h = handle_of(fd);
  DWORD mode;
  // ENOTTY, for the console that cannot draw the screen: its words are the host's own.
  if (!is_console(h) || !GetConsoleMode(h, &mode)) return HostError{ENOTTY};
  // Escape sequences drawn, not shown; a character in the last column does not wrap at once.
  DWORD vt = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (!SetConsoleMode(h, vt | DISABLE_NEWLINE_AUTO_RETURN) && !SetConsoleMode(h, vt))
    return HostError{ENOTTY};  // before Windows 10: no virtual-terminal support
  state.saved_output_mode = mode;
  state.screen = h;
  UINT cp = GetConsoleOutputCP();
  if (cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) state.saved_output_cp = cp;
  window_size(fd, state.rows, state.cols);
  if (!write_console(h, ENTER_SCREEN, sizeof ENTER_SCREEN - 1)) return HostError{EIO};
  return {};
}

void restore_terminal() {
  AcquireSRWLockExclusive(&state.lock);
  if (state.screen != INVALID_HANDLE_VALUE) {
    write_console(state.screen, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
    SetConsoleMode(state.screen, state.saved_output_mode);
    if (state.saved_output_cp != 0) SetConsoleOutputCP(state.saved_output_cp);
    state.saved_output_cp = 0;
    state.screen = INVALID_HANDLE_VALUE;
  }
  if (state.keyboard != INVALID_HANDLE_VALUE) {
    // Keys typed but not read are dropped, as the POSIX host's TCSAFLUSH drops them.
    FlushConsoleInputBuffer(state.keyboard);
    SetConsoleMode(state.keyboard, state.saved_input_mode);
    state.keyboard = INVALID_HANDLE_VALUE;
  }
  ReleaseSRWLockExclusive(&state.lock);
}

HostError write_output(int fd, const char* data, size_t size) { return write_all(fd, data, size); }

// Windows does not stop a console program: nothing to take back.
HostError resume_terminal() { return {}; }

HostError install_signal_handlers() {
  if (SetConsoleCtrlHandler(on_console_event, TRUE)) return {};
  return HostError{EINVAL};
}

KeyboardWait wait_keyboard(int timeout_ms, std::string& bytes, Events& events) {
  HANDLE h = state.keyboard != INVALID_HANDLE_VALUE ? state.keyboard : handle_of(0);
  ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD wait = SIZE_CHECK_MS;
    if (timeout_ms >= 0) {
      ULONGLONG spent = GetTickCount64() - start;
      if (spent >= static_cast<ULONGLONG>(timeout_ms)) return KeyboardWait::timeout;
      DWORD left = static_cast<DWORD>(timeout_ms - static_cast<int>(spent));
      if (left < wait) wait = left;
    }
    DWORD woke = WaitForSingleObject(h, wait);
    if (woke == WAIT_FAILED) return KeyboardWait::ended;
    if (woke == WAIT_TIMEOUT) {
      if (window_changed()) {
        events.resized = true;
        return KeyboardWait::events;
      }
      continue;
    }
    INPUT_RECORD records[64];
    DWORD got = 0;
    if (!ReadConsoleInputW(h, records, 64, &got)) return KeyboardWait::ended;
    bool resized = false;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType == KEY_EVENT) key_bytes(records[i].Event.KeyEvent, bytes);
      if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) resized = true;
    }
    if (resized && window_changed()) {
      events.resized = true;
      return KeyboardWait::events;
    }
    if (!bytes.empty()) return KeyboardWait::keys;
  }
}

// A pipe sends no console events: it is read when it has something.
bool wait_piped_input(Events&) { return true; }

// The console draws virtual-terminal sequences whatever TERM says, and erases in the colours in
// force.
TerminalKind terminal_kind() { return {}; }

bool window_size(int fd, int& rows, int& cols) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle_of(fd), &info)) return false;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  cols = info.srWindow.Right - info.srWindow.Left + 1;
  return rows > 0 && cols > 0;
}

}  // namespace host
