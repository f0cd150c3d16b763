// A drive in DOS's terms: files found by name in the drive's one directory, opened to read or to
// write, read and written at an offset. A folder of the host and the volume inside a floppy
// image each answer them; every failure is a value that carries its own words. Here, below
// platform/dos, so that each host's folder can answer it without knowing DOS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

// What joins a directory and a name in the host's paths: on Windows a backslash, the one
// separator that a long path (\\?\C:\...) takes.
#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

// The words a folder and an image give alike.
inline constexpr const char* IN_USE = "in use by another program";
inline constexpr const char* NOT_REGULAR = "not a regular file";

// Why a call failed, in the drive's own terms: what the callers act on, whichever drive or host
// it came from.
enum class DriveFault {
  none,
  missing,          // no file of that name
  exists,           // a create found the name taken
  refused,          // the user may not open or change the file
  read_only,        // a file system mounted read-only
  write_protected,  // the disk's own write protection
  in_use,           // another program holds the file
  not_regular,      // a device, a pipe or anything else that is no disk file
  is_folder,
  full,               // no room left on the disk
  damaged,            // the volume's own structure is unreadable or broken
  changed_elsewhere,  // another program changed the disk meanwhile
  io,                 // anything else the host reported
};

// A failure: its fault, and its words for the disk-error line, the host's own where the host
// gave them.
struct DriveError {
  DriveFault fault = DriveFault::none;
  std::string words;
  explicit operator bool() const { return fault != DriveFault::none; }
};

// The host's own words for a fault that no host call reported, as a volume's full disk.
std::string fault_words(DriveFault fault);
inline DriveError drive_fault(DriveFault fault) { return DriveError{fault, fault_words(fault)}; }

// Writing refused where reading may still be allowed: a read-only file, file system or disk.
inline bool refuses_writing(const DriveError& e) {
  return e.fault == DriveFault::refused || e.fault == DriveFault::read_only ||
         e.fault == DriveFault::write_protected;
}

// Which file a handle reaches, so that undoing a store never writes another.
struct FileIdentity {
  uint64_t device = 0, file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// One open file. Closed at the latest when it goes.
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  // An exclusive lock until the close, without waiting; one held elsewhere is "in use".
  virtual DriveError lock() = 0;
  virtual DriveError identity(FileIdentity* id) = 0;
  // Why writes would be refused before any starts (a write-protected disk); none otherwise.
  virtual DriveError writable() = 0;
  // One call: up to `size` bytes at `offset`, `got` fewer only at the end of the file.
  virtual DriveError read_at(uint64_t offset, char* buffer, size_t size, size_t* got) = 0;
  // One call: at least a byte of `size` at `offset`, as `done` says.
  virtual DriveError write_at(uint64_t offset, const char* data, size_t size, size_t* done) = 0;
  virtual DriveError size(uint64_t* size) = 0;
  virtual DriveError set_size(uint64_t size) = 0;
  virtual DriveError sync() = 0;  // the data on the disk
  // Keeps every other program from opening the file until it is let in again, so that nothing
  // can write it between a store's last read and its write; false where that cannot be had (the
  // file open elsewhere, even for reading; another user's file; a host or file system without
  // it), and then only the check just before the write guards.
  virtual bool hold_off_others() { return false; }
  virtual void let_others_in() {}
  // Whether the host can tell, without looking at every other program, that none holds the file
  // open for writing: while others are held off, or when all that held it just before it was
  // opened here held it for reading only. False where it cannot; then they are looked at.
  virtual bool written_by_no_one_else() { return false; }
  // The file is closed even when this fails.
  virtual DriveError close() = 0;
};

// What a name stands for.
enum class Look { missing, regular, directory, other, dangling_link };

// `look` reads only, as a look that must leave the file as it was: its access time kept where
// the host can, and every other program's opens shared.
enum class OpenMode { read_write, read_only, create, look };

class Drive {
 public:
  virtual ~Drive() = default;
  // Every name in the drive's directory.
  virtual DriveError list(std::vector<std::string>* names) = 0;
  virtual DriveError look(const std::string& name, Look* what) = 0;
  // Opens a regular file only: a folder is `is_folder`, anything else `not_regular`. Create
  // makes a missing file only, and fails as `exists` for one that is there.
  virtual DriveError open(const std::string& name, OpenMode mode,
                          std::unique_ptr<DriveFile>* out) = 0;
  // The directory on the disk, such as the name of a file just created.
  virtual DriveError sync_directory() = 0;
};

// A folder of the host as a drive, its files found by their names there. Each host answers it
// (posix/folder_drive.cpp, windows/folder_drive.cpp). A handle's lock is IN_USE when another
// program holds it; an open of a file that is not a regular one is NOT_REGULAR.
std::unique_ptr<Drive> folder(const std::string& dir);
// What a path of the host names, links followed, without opening it: how the start tells a
// folder from an image. A path that cannot be looked at, a missing one too, is a failure.
DriveError look_path(const std::string& path, Look* what);

}  // namespace host
