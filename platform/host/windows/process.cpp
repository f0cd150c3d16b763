// The process on Windows: its wide command line, its standard handles, the endings that wait
// while a record is written, and the window that stays open for a line to be read.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <string>

#include "platform/host/messages.h"
#include "platform/host/process.h"
#include "platform/host/windows/console.h"
#include "platform/host/windows/wide.h"

namespace host {

namespace {

SRWLOCK ending = SRWLOCK_INIT;  // held by the main thread while endings wait
bool holding = false;           // the main thread holds `ending`

}  // namespace

// The handler's thread takes the lock and never gives it back: the process ends holding it,
// and a store that would start after this point never starts.
void wait_while_held() { AcquireSRWLockExclusive(&ending); }

// The language of Windows's own menus and dialogs, which the user chose.
std::string user_language() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? "ja" : "";
}

std::vector<std::string> arguments(int, char**) {
  // The wide command line: a path in any script reaches the drive intact, whatever the
  // console's code page.
  std::vector<std::string> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return args;
}

HostError prepare_process() {
  static const DWORD STANDARD[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    // A missing one reads as empty and takes writes, as the POSIX host's /dev/null does: a
    // program started without its output must not stop at the first write.
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) == FILE_TYPE_UNKNOWN) {
      int null = _open("NUL", _O_RDWR | _O_BINARY);
      if (null < 0 || _dup2(null, fd) != 0) return HostError{errno != 0 ? errno : EBADF};
      _close(null);
      SetStdHandle(STANDARD[fd], handle_of(fd));
    }
    // Bytes as they are: no CR before LF, no Ctrl-Z as the end of input.
    _setmode(fd, _O_BINARY);
  }
  return {};
}

bool is_terminal(int fd) { return is_console(handle_of(fd)); }

long read_input(int fd, char* buffer, size_t size) {
  DWORD got = 0;
  DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  if (ReadFile(handle_of(fd), buffer, want, &got, nullptr)) return static_cast<long>(got);
  // The writer's end closed: the end of the input, as a POSIX pipe tells it.
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  errno = EIO;
  return -1;
}

void hold_endings(bool hold) {
  if (hold == holding) return;
  holding = hold;
  if (hold) {
    AcquireSRWLockExclusive(&ending);
  } else {
    ReleaseSRWLockExclusive(&ending);
  }
}

bool window_closes_at_end() {
  DWORD ids[2];
  // Started from a console the player opened, the console holds its shell too.
  return GetConsoleProcessList(ids, 2) == 1 && is_console(handle_of(0)) && is_console(handle_of(2));
}

void wait_for_any_key() {
  HANDLE in = handle_of(0);
  DWORD mode;
  if (!GetConsoleMode(in, &mode)) return;
  // Keys as events, none echoed; Ctrl-C is a key too. What was typed before does not count.
  SetConsoleMode(in, ENABLE_EXTENDED_FLAGS | (mode & ENABLE_QUICK_EDIT_MODE));
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD r;
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &r, 1, &got) || got == 0) break;
    if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown) break;
  }
  SetConsoleMode(in, mode);
}

}  // namespace host
