// A folder on Windows as a drive: UTF-8 paths widened for the wide calls (a long \\?\ path
// among them), one handle per open file, and every failure worded from its own Windows code.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/drive.h"
#include "platform/host/windows/errors.h"
#include "platform/host/windows/wide.h"

namespace host {

namespace {

DriveError last_error() { return drive_error(GetLastError()); }

// One call moves at most this much; the layer above asks again for the rest.
DWORD chunk(size_t size) { return size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size); }

// Where a read or a write on a handle opened for plain calls goes.
OVERLAPPED at(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

class FolderFile final : public DriveFile {
 public:
  explicit FolderFile(HANDLE h) : h_(h) {}
  ~FolderFile() override {
    if (h_ != INVALID_HANDLE_VALUE) close();
  }

  // A pipe or a device is no disk. A directory is refused at the open already (see open_at);
  // this is for one that took the name between the look and the open.
  DriveError check_regular() {
    if (GetFileType(h_) != FILE_TYPE_DISK) return DriveError{DriveFault::not_regular, NOT_REGULAR};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h_, &info)) return last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      return drive_error(ERROR_DIRECTORY_NOT_SUPPORTED);
    return {};
  }
  // The whole of the file, however long it grows, as a byte-range lock other programs feel.
  // Windows refuses a second lock on the same bytes even from the same handle, so a handle
  // that holds it already takes it as held, as flock does.
  DriveError lock() override {
    if (locked_) return {};
    OVERLAPPED whole{};
    if (!LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
      // A file system without locks (some network shares) is no failure, as on POSIX: the
      // check against the last load still guards.
      DWORD code = GetLastError();
      if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) return {};
      return drive_error(code);  // one held elsewhere is ERROR_LOCK_VIOLATION: IN_USE
    }
    locked_ = true;
    return {};
  }
  DriveError identity(FileIdentity* id) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h_, &info)) return last_error();
    *id = FileIdentity{info.dwVolumeSerialNumber,
                       static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return {};
  }
  DriveError writable() override { return {}; }
  DriveError read_at(uint64_t offset, char* buffer, size_t size, size_t* got) override {
    OVERLAPPED where = at(offset);
    DWORD n = 0;
    if (!ReadFile(h_, buffer, chunk(size), &n, &where)) {
      DWORD code = GetLastError();
      if (code != ERROR_HANDLE_EOF) return drive_error(code);
      n = 0;
    }
    *got = n;
    return {};
  }
  DriveError write_at(uint64_t offset, const char* data, size_t size, size_t* done) override {
    OVERLAPPED where = at(offset);
    DWORD n = 0;
    if (!WriteFile(h_, data, chunk(size), &n, &where)) return last_error();
    if (n == 0 && size > 0) return drive_error(ERROR_DISK_FULL);
    *done = n;
    return {};
  }
  DriveError size(uint64_t* size) override {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(h_, &n)) return last_error();
    *size = static_cast<uint64_t>(n.QuadPart);
    return {};
  }
  DriveError set_size(uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof end)) return last_error();
    return {};
  }
  DriveError sync() override { return FlushFileBuffers(h_) ? DriveError{} : last_error(); }
  // The lock goes first: the system lets go of one left
  // at the close only when it gets round to it, and another program may be waiting for it.
  DriveError close() override {
    HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
    if (locked_) {
      OVERLAPPED whole{};
      UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
      locked_ = false;
    }
    return CloseHandle(h) ? DriveError{} : last_error();
  }

 private:
  HANDLE h_;
  bool locked_ = false;
};

// What a path leads to, links followed as an open follows them: opened for no access at all, so
// that no sharing refuses it and a directory opens too.
DriveError look_through(const std::wstring& path, Look* what) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  DriveError e;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    *what = Look::other;  // a device or a pipe
  } else if (!GetFileInformationByHandle(h, &info)) {
    e = last_error();
  } else {
    *what = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Look::directory : Look::regular;
  }
  CloseHandle(h);
  return e;
}

// What a name in a folder stands for; a link whose target is missing is a dangling link.
DriveError look_at(const std::wstring& path, Look* what) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DriveError e = last_error();
    if (e.fault != DriveFault::missing) return e;
    *what = Look::missing;
    return {};
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *what = attributes & FILE_ATTRIBUTE_DIRECTORY ? Look::directory : Look::regular;
    return {};
  }
  DriveError e = look_through(path, what);
  if (e.fault != DriveFault::missing) return e;
  *what = Look::dangling_link;
  return {};
}

DriveError open_at(const std::wstring& path, OpenMode mode, std::unique_ptr<DriveFile>* out) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // Whatever holds the name, a link to nothing included, is there: a create never follows
    // a link to make its target.
    if (mode == OpenMode::create) return drive_error(ERROR_FILE_EXISTS);
    // A directory opens only with backup semantics, and is refused as POSIX refuses to open
    // one for writing.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return drive_error(ERROR_DIRECTORY_NOT_SUPPORTED);
  }
  bool reading = mode == OpenMode::read_only || mode == OpenMode::look;
  DWORD access = reading ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Others may read the file while it is open here, but no one else may write it: an emulator
  // that holds an image open for writing makes this open fail as a file in use. A look stands
  // in no one's way, not even of a program that would rename or remove the file.
  DWORD share = mode == OpenMode::look ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                : mode == OpenMode::read_only ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                              : FILE_SHARE_READ;
  DWORD creation = mode == OpenMode::create ? CREATE_NEW : OPEN_EXISTING;
  HANDLE h =
      CreateFileW(path.c_str(), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  auto file = std::make_unique<FolderFile>(h);
  if (DriveError e = file->check_regular()) return e;
  *out = std::move(file);
  return {};
}

class FolderDrive final : public Drive {
 public:
  explicit FolderDrive(std::string dir) : dir_(std::move(dir)) {}

  DriveError list(std::vector<std::string>* names) override {
    names->clear();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(path("*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      // A drive's root holds no "." and "..": an empty one has no name to find.
      if (code == ERROR_FILE_NOT_FOUND) return {};
      return drive_error(code);
    }
    do {
      std::string name = narrow(found.cFileName);
      if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileW(search, &found));
    DWORD code = GetLastError();
    FindClose(search);
    return code == ERROR_NO_MORE_FILES ? DriveError{} : drive_error(code);
  }
  DriveError look(const std::string& name, Look* what) override {
    return look_at(wide(path(name)), what);
  }
  DriveError open(const std::string& name, OpenMode mode,
                  std::unique_ptr<DriveFile>* out) override {
    return open_at(wide(path(name)), mode, out);
  }
  // NTFS and FAT keep a new name with the file's data once FlushFileBuffers has run on it; a
  // directory cannot be flushed without rights an ordinary user lacks.
  DriveError sync_directory() override { return {}; }

 private:
  // A root ("C:\", "\\?\C:\") already ends with its separator, and "C:" alone is the current
  // folder of that drive, which a separator would make its root.
  std::string path(const std::string& name) const {
    if (!dir_.empty() && (dir_.back() == '\\' || dir_.back() == '/' || dir_.back() == ':'))
      return dir_ + name;
    return dir_ + PATH_SEPARATOR + name;
  }

  std::string dir_;
};

}  // namespace

std::unique_ptr<Drive> folder(const std::string& dir) { return std::make_unique<FolderDrive>(dir); }

DriveError look_path(const std::string& path, Look* what) { return look_through(wide(path), what); }

}  // namespace host
