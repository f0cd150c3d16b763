// Drive B's file calls on Windows: wide-character paths, handles behind small descriptors, the
// byte-range lock for flock, and errors worded from the Windows error codes.
#include "platform/host/file_calls.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/process.h"
#include "platform/host/windows/errors.h"

namespace host {

namespace {

int fail_last() { return fail(GetLastError()); }

std::wstring wide(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

std::string narrow(const wchar_t* text, UINT cp = CP_UTF8) {
  int n = WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(cp, 0, text, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

// Open files; a descriptor is 3 plus the slot, so it never looks like a standard one. Each
// slot's flock: a lock is the handle's, as flock's is the open file's.
std::vector<HANDLE> handles;
std::vector<int> held;  // 0, LOCK_SH or LOCK_EX
constexpr int FIRST_FD = 3;

HANDLE handle(int fd) {
  size_t slot = static_cast<size_t>(fd - FIRST_FD);
  if (fd < FIRST_FD || slot >= handles.size()) return INVALID_HANDLE_VALUE;
  return handles[slot];
}

int open_call(const char* path, int flags, mode_t) {
  std::wstring name = wide(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (directory && !(flags & O_DIRECTORY)) return fail(ERROR_DIRECTORY_NOT_SUPPORTED);
  DWORD access = GENERIC_READ;
  if ((flags & O_ACCMODE) == O_WRONLY) access = GENERIC_WRITE;
  if ((flags & O_ACCMODE) == O_RDWR) access |= GENERIC_WRITE;
  DWORD creation = OPEN_EXISTING;
  if (flags & O_CREAT) {
    creation = flags & O_EXCL ? CREATE_NEW : flags & O_TRUNC ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if (flags & O_TRUNC) {
    creation = TRUNCATE_EXISTING;
  }
  // Others may read the file while it is open here, but no one else may write it: an emulator
  // that holds an image open for writing makes this open fail as a file in use.
  DWORD share = access == GENERIC_READ ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  DWORD options = directory ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, creation, options, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  for (size_t slot = 0; slot < handles.size(); ++slot) {
    if (handles[slot] == INVALID_HANDLE_VALUE) {
      handles[slot] = h;
      held[slot] = 0;
      return FIRST_FD + static_cast<int>(slot);
    }
  }
  handles.push_back(h);
  held.push_back(0);
  return FIRST_FD + static_cast<int>(handles.size() - 1);
}

DWORD chunk(size_t size) { return size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size); }

ssize_t read_call(int fd, void* buffer, size_t size) {
  DWORD got = 0;
  if (!ReadFile(handle(fd), buffer, chunk(size), &got, nullptr))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : fail_last();
  return got;
}

ssize_t write_call(int fd, const void* buffer, size_t size) {
  DWORD put = 0;
  if (!WriteFile(handle(fd), buffer, chunk(size), &put, nullptr)) return fail_last();
  return put;
}

// At an offset, leaving the file position where it was, as pread and pwrite do.
ssize_t positioned(int fd, void* buffer, size_t size, off_t offset, bool writing) {
  HANDLE h = handle(fd);
  LARGE_INTEGER zero{}, was{};
  if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return fail_last();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD moved = 0;
  BOOL ok = writing ? WriteFile(h, buffer, chunk(size), &moved, &at)
                    : ReadFile(h, buffer, chunk(size), &moved, &at);
  DWORD code = ok ? 0 : GetLastError();
  SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  if (!ok) return code == ERROR_HANDLE_EOF ? 0 : fail(code);
  return moved;
}

ssize_t pread_call(int fd, void* buffer, size_t size, off_t offset) {
  return positioned(fd, buffer, size, offset, false);
}

ssize_t pwrite_call(int fd, const void* buffer, size_t size, off_t offset) {
  return positioned(fd, const_cast<void*>(buffer), size, offset, true);
}

int ftruncate_call(int fd, off_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(handle(fd), FileEndOfFileInfo, &end, sizeof end))
    return fail_last();
  return 0;
}

int fsync_call(int fd) { return FlushFileBuffers(handle(fd)) ? 0 : fail_last(); }

int close_call(int fd) {
  HANDLE h = handle(fd);
  if (h == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
  handles[static_cast<size_t>(fd - FIRST_FD)] = INVALID_HANDLE_VALUE;
  return CloseHandle(h) ? 0 : fail_last();
}

int fcntl_call(int fd, int command, int) {
  // Status flags mean nothing to a Windows handle: a disk file never blocks.
  if (handle(fd) == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
  return command == F_GETFL ? O_RDWR : 0;
}

// The whole of any file, however long it grows; a byte-range lock that other programs feel.
// Locking again what the handle holds changes nothing, as with flock: Windows would refuse a
// second lock on the same bytes even from the same handle.
int flock_call(int fd, int operation) {
  HANDLE h = handle(fd);
  if (h == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
  int& mode = held[static_cast<size_t>(fd - FIRST_FD)];
  int wanted = operation & (LOCK_SH | LOCK_EX | LOCK_UN);
  if (wanted == mode) return 0;
  OVERLAPPED whole{};
  if (mode != 0) {
    if (!UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole)) return fail_last();
    mode = 0;
  }
  if (wanted == LOCK_UN) return 0;
  DWORD flags = (wanted == LOCK_EX ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                (operation & LOCK_NB ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  if (!LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &whole)) return fail_last();
  mode = wanted;
  return 0;
}

void fill_stat(struct stat* st, DWORD attributes, unsigned long long size) {
  std::memset(st, 0, sizeof *st);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    st->st_mode = S_IFDIR | 0777;
  } else {
    st->st_mode = S_IFREG | (attributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666);
  }
  st->st_size = static_cast<decltype(st->st_size)>(size);
  st->st_nlink = 1;
}

int fstat_call(int fd, struct stat* st) {
  HANDLE h = handle(fd);
  if (h == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
  DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return fail_last();
  fill_stat(st, info.dwFileAttributes,
            static_cast<unsigned long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  st->st_nlink = static_cast<decltype(st->st_nlink)>(info.nNumberOfLinks);
  // Which file it is, folded into the C library's narrow fields: a put back compares these.
  unsigned long long index =
      static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  st->st_dev = static_cast<decltype(st->st_dev)>(info.dwVolumeSerialNumber);
  st->st_ino = static_cast<decltype(st->st_ino)>(index ^ index >> 16 ^ index >> 32 ^ index >> 48);
  return 0;
}

// A link is followed as an open follows it; its own attributes are only what lstat sees.
int stat_call(const char* path, struct stat* st) {
  HANDLE h =
      CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info);
  DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return fail(code);
  fill_stat(st, info.dwFileAttributes,
            static_cast<unsigned long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  return 0;
}

int lstat_call(const char* path, struct stat* st) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return fail_last();
  fill_stat(st, data.dwFileAttributes,
            static_cast<unsigned long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) st->st_mode = S_IFLNK | 0777;
  return 0;
}

int list_names_call(const char* dir, std::vector<std::string>* names) {
  names->clear();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((wide(dir) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return fail_last();
  do {
    std::string name = narrow(found.cFileName);
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(search, &found));
  DWORD code = GetLastError();
  FindClose(search);
  return code == ERROR_NO_MORE_FILES ? 0 : fail(code);
}

// NTFS and FAT keep a new name with the file's data once FlushFileBuffers has run on it; a
// directory cannot be flushed without rights an ordinary user lacks.
int sync_directory_call(const char*) { return 0; }

}  // namespace

FileCalls file_calls() {
  return FileCalls{.open = open_call,
                   .read = read_call,
                   .write = write_call,
                   .pread = pread_call,
                   .pwrite = pwrite_call,
                   .ftruncate = ftruncate_call,
                   .fsync = fsync_call,
                   .close = close_call,
                   .fcntl = fcntl_call,
                   .flock = flock_call,
                   .fstat = fstat_call,
                   .stat = stat_call,
                   .lstat = lstat_call,
                   .list_names = list_names_call,
                   .sync_directory = sync_directory_call};
}

}  // namespace host
