// hold_image.exe PATH write|lock: another Windows program that holds a file as emulators do,
// until its standard input ends. "write": open for writing, others allowed only to read;
// "lock": open for reading, others allowed anything, the whole file locked by LockFileEx.
// Says "held" on standard output once it holds the file; nothing is written to the file.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  bool lock = std::wcscmp(argv[2], L"lock") == 0;
  DWORD access = lock ? GENERIC_READ : GENERIC_WRITE;
  DWORD share = lock ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  HANDLE h = CreateFileW(argv[1], access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_image: open: error %lu\n", GetLastError());
    return 1;
  }
  OVERLAPPED whole{};
  if (lock && !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                          MAXDWORD, &whole)) {
    std::fprintf(stderr, "hold_image: lock: error %lu\n", GetLastError());
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char buffer[64];
  DWORD got;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  CloseHandle(h);
  return 0;
}
