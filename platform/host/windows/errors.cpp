// Errors on Windows: the error number that stands for each Windows code, and the system's own
// text for the code.
#include "platform/host/windows/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/process.h"
#include "platform/host/windows/wide.h"

namespace host {

int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE:
      return ENODEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIRECTORY_NOT_SUPPORTED:
      return EISDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;  // the reader has gone
  }
  return EIO;
}

namespace {

// The code whose text says what an error number means, where only the number is at hand (a
// write to standard output that failed, a full disk inside an image).
DWORD code_of(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EWOULDBLOCK:
      return ERROR_LOCK_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENODEV:
      return ERROR_INVALID_DRIVE;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case EISDIR:
      return ERROR_DIRECTORY_NOT_SUPPORTED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EIO:
      return ERROR_GEN_FAILURE;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
  }
  return 0;
}

std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // English where the system has it, like the POSIX host's C locale; otherwise the user's own
  // language. In UTF-8 either way, as every other word of a line: the disk-error line turns
  // it into the PC-98 console's Shift JIS itself.
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (n == 0)
    n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (n == 0) return "";
  std::wstring w(text, n);
  LocalFree(text);
  // The prompt puts its own full stop after the reason.
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  if (!w.empty() && (w.back() == L'.' || w.back() == L'\x3002')) w.pop_back();
  return narrow(w.c_str());
}

// The words for a Windows code that stands for `error`. A file another program holds, by its
// sharing or its lock, in the words a lock held on any host gets: Windows's own ("being used by
// another process") would tell the same in two ways.
std::string words_of(DWORD code, int error) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return IN_USE;
  std::string text = code != 0 ? system_text(code) : "";
  // A code the system has no words for (Wine lacks some) is told by its error number's.
  return text.empty() ? std::strerror(error) : text;
}

}  // namespace

// What a Windows code means to a drive's caller.
DriveFault fault_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return DriveFault::missing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return DriveFault::exists;
    case ERROR_ACCESS_DENIED:
      return DriveFault::refused;
    case ERROR_WRITE_PROTECT:
      return DriveFault::write_protected;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return DriveFault::in_use;
    case ERROR_DIRECTORY_NOT_SUPPORTED:
      return DriveFault::is_folder;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return DriveFault::full;
  }
  return DriveFault::io;
}

DriveError drive_error(DWORD code) {
  return DriveError{fault_of(code), words_of(code, errno_of(code))};
}

// The code whose text the system gives each fault.
std::string fault_words(DriveFault fault) {
  switch (fault) {
    case DriveFault::none:
      return "";
    case DriveFault::missing:
      return words_of(ERROR_FILE_NOT_FOUND, ENOENT);
    case DriveFault::exists:
      return words_of(ERROR_FILE_EXISTS, EEXIST);
    case DriveFault::refused:
    case DriveFault::read_only:
      return words_of(ERROR_ACCESS_DENIED, EACCES);
    case DriveFault::write_protected:
      return words_of(ERROR_WRITE_PROTECT, EACCES);
    case DriveFault::in_use:
      return IN_USE;
    case DriveFault::not_regular:
      return NOT_REGULAR;
    case DriveFault::is_folder:
      return words_of(ERROR_DIRECTORY_NOT_SUPPORTED, EISDIR);
    case DriveFault::full:
      return words_of(ERROR_DISK_FULL, ENOSPC);
    case DriveFault::damaged:
    case DriveFault::changed_elsewhere:
    case DriveFault::io:
      break;
  }
  return words_of(ERROR_GEN_FAILURE, EIO);
}

std::string error_text(int error) {
  if (error == ENOTTY)
    return "this console has no virtual-terminal support (Windows 10 or later has it)";
  return words_of(code_of(error), error);
}

}  // namespace host
