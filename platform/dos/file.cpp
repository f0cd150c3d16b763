// Drive B: a host directory whose file names match without regard to case, as on DOS, and the
// system's handling of disk errors, which asks Abort or Retry as DOS's critical-error prompt did.
#include "platform/dos/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/system.h"
#include "platform/host/signals.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {

using Kind = OpenFile::Kind;

constexpr int ERROR_LINE_ROW = 24;
constexpr size_t ERROR_LINE_WIDTH = 79;
constexpr const char* ABORT_RETRY = ". Abort, Retry?";

int open_call(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// The data on the disk is what counts; where the system can, skip flushing unchanged metadata.
int sync_call(int fd) {
#if defined(__linux__)
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

int fcntl_call(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

int list_names_call(const char* dir, std::vector<std::string>* names) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  names->clear();
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names->push_back(e->d_name);
  }
  int error = errno;
  closedir(d);
  errno = error;
  return error == 0 ? 0 : -1;
}

int sync_directory_call(const char* dir) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

// The host path of a DOS path on drive B ("b:name"); empty for any other drive.
std::string host_path(const std::string& dos_path) {
  if (dos_path.size() < 3 || (dos_path[0] != 'b' && dos_path[0] != 'B') || dos_path[1] != ':')
    return "";
  std::string name = dos_path.substr(2);
  if (name.find('/') != std::string::npos) return "";
  const std::string& dir = sys().drive_b;
  std::string exact = dir + "/" + name;
  struct stat st;
  if (sys().files.lstat(exact.c_str(), &st) == 0) return exact;
  // DOS and its disk tools write names in capitals: CNTL.SV is the same file as cntl.sv.
  std::set<std::string> matches;
  std::vector<std::string> names;
  if (sys().files.list_names(dir.c_str(), &names) == 0) {
    for (const std::string& n : names)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) matches.insert(n);
  }
  return matches.empty() ? exact : dir + "/" + *matches.begin();
}

// Ending signals wait while a record is on its way to the disk, so a store is never cut in half.
void hold_signals(bool hold) {
  sigset_t set = host::ending_signal_set();
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

int retrying_open(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = sys().files.open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens for reading and writing; only a missing file is created, and nothing is truncated.
bool open_file(OpenFile& f) {
  f.host_path = host_path(f.dos_path);
  f.shown_name = f.dos_path.size() > 2 ? f.dos_path.substr(2) : f.dos_path;
  if (f.host_path.empty()) {
    f.open_error = ENODEV;
    return false;
  }
  f.shown_name = f.host_path.substr(f.host_path.rfind('/') + 1);
  f.write_error = 0;
  int fd = retrying_open(f.host_path.c_str(), O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    fd = retrying_open(f.host_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  } else if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A save that cannot be written can still be shown; a store reports why it cannot.
    f.write_error = errno;
    fd = retrying_open(f.host_path.c_str(), O_RDONLY);
  }
  if (fd < 0) {
    f.open_error = errno;
    return false;
  }
  f.fd = fd;
  f.open_error = 0;
  f.done = 0;
  return true;
}

// The critical-error prompt. Returns only for Retry; Abort ends the process.
void disk_error(const OpenFile& f, Kind kind, const std::string& reason) {
  std::string line = std::string(kind == Kind::read ? "Error reading" : "Error writing") +
                     " drive B: " + f.shown_name + ": " + reason;
  if (line.size() + std::strlen(ABORT_RETRY) > ERROR_LINE_WIDTH)
    line.resize(ERROR_LINE_WIDTH - std::strlen(ABORT_RETRY));
  line += ABORT_RETRY;
  System& s = sys();
  if (!s.console || !s.keyboard_is_terminal) {
    // Nobody to ask: the answer is Abort. The line goes where the user's own screen shows it.
    present();
    host::restore_terminal();
    s.console.reset();
    line += " A\n";
    host::write_all(2, line.data(), line.size());
    end_process(STATUS_ABORT);
  }
  int row = s.console->cursor_row() + 1, col = s.console->cursor_col() + 1;
  std::string show = "\x1b[" + std::to_string(ERROR_LINE_ROW) + ";1H\x1b[2K" + line;
  echo(show.data(), show.size());
  if (f.writing) hold_signals(false);  // the user may end it while it waits
  for (;;) {
    uint8_t key = read_key().bytes[0] | 0x20;
    if (key == 'a') end_process(STATUS_ABORT);
    if (key == 'r') break;
  }
  if (f.writing) hold_signals(true);
  std::string hide = "\x1b[" + std::to_string(ERROR_LINE_ROW) + ";1H\x1b[2K\x1b[" +
                     std::to_string(row) + ";" + std::to_string(col) + "H";
  echo(hide.data(), hide.size());
}

void start_over(OpenFile& f) {
  if (f.fd >= 0) sys().files.close(f.fd);
  f.fd = -1;
  f.open_error = 0;
  f.done = 0;
}

// Runs one read or write in full; 0, or the errno that stopped it.
int perform(OpenFile& f, OpenFile::Call& c, off_t offset) {
  c.offset = offset;
  c.result = 0;
  if (c.kind == Kind::write) {
    if (f.write_error != 0) return f.write_error;
    if (!f.writing) {
      hold_signals(true);
      f.writing = true;
    }
  }
  char* p = static_cast<char*>(c.buffer);
  while (static_cast<unsigned>(c.result) < c.size) {
    size_t left = c.size - static_cast<unsigned>(c.result);
    ssize_t n = c.kind == Kind::read ? sys().files.read(f.fd, p + c.result, left)
                                     : sys().files.write(f.fd, p + c.result, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) {
      if (c.kind == Kind::read) break;  // a short file is read as far as it goes
      return ENOSPC;
    }
    c.result += static_cast<int>(n);
  }
  return 0;
}

// Runs the calls not yet run on the present descriptor, opening it first if need be; on an
// error, the prompt, and on Retry every call again from the open.
void run_calls(OpenFile& f) {
  for (;;) {
    Kind kind = f.calls.empty() ? Kind::read : f.calls.back().kind;
    int error = 0;
    if (f.fd < 0 && f.open_error == 0) open_file(f);
    if (f.fd < 0) {
      error = f.open_error;
    } else {
      off_t offset = f.done == 0 ? 0 : f.calls[f.done - 1].offset + f.calls[f.done - 1].result;
      for (; f.done < f.calls.size(); ++f.done) {
        OpenFile::Call& c = f.calls[f.done];
        if ((error = perform(f, c, offset)) != 0) {
          kind = c.kind;
          break;
        }
        offset += c.result;
      }
    }
    if (error == 0) return;
    disk_error(f, kind, std::strerror(error));
    start_over(f);
  }
}

// A store counts as done once it is on the disk and reads back the same.
std::string check_written(OpenFile& f) {
  if (sys().files.fsync(f.fd) != 0) return std::strerror(errno);
  std::string back;
  for (const OpenFile::Call& c : f.calls) {
    if (c.kind != Kind::write) continue;
    back.resize(c.size);
    ssize_t n = sys().files.pread(f.fd, back.data(), c.size, c.offset);
    if (n < 0) return std::strerror(errno);
    if (static_cast<unsigned>(n) != c.size || std::memcmp(back.data(), c.buffer, c.size) != 0)
      return "the data read back differs";
  }
  return "";
}

int call(int handle, Kind kind, void* buffer, unsigned size) {
  auto found = sys().open_files.find(handle);
  if (found == sys().open_files.end()) return -1;
  OpenFile& f = found->second;
  f.calls.push_back(OpenFile::Call{kind, buffer, size, 0, 0});
  run_calls(f);
  return f.calls.back().result;
}

}  // namespace

FileCalls host_file_calls() {
  return FileCalls{.open = open_call,
                   .read = ::read,
                   .write = ::write,
                   .pread = ::pread,
                   .pwrite = ::pwrite,
                   .ftruncate = ::ftruncate,
                   .fsync = sync_call,
                   .close = ::close,
                   .fcntl = fcntl_call,
                   .flock = ::flock,
                   .fstat = ::fstat,
                   .stat = ::stat,
                   .lstat = ::lstat,
                   .list_names = list_names_call,
                   .sync_directory = sync_directory_call};
}

// An open that fails is reported by the first call that needs the file, which knows whether
// it was for reading or writing.
int file_open(const char* dos_path) {
  OpenFile f;
  f.dos_path = dos_path;
  open_file(f);
  int handle = sys().next_handle++;
  sys().open_files.emplace(handle, std::move(f));
  return handle;
}

int file_read(int handle, void* buffer, unsigned size) {
  return call(handle, Kind::read, buffer, size);
}

int file_write(int handle, const void* buffer, unsigned size) {
  // The buffer is only read; the journal keeps one pointer type for both directions.
  return call(handle, Kind::write, const_cast<void*>(buffer), size);
}

void file_close(int handle) {
  auto found = sys().open_files.find(handle);
  if (found == sys().open_files.end()) return;
  OpenFile& f = found->second;
  for (;;) {
    run_calls(f);  // opens it again if a Retry left it closed
    std::string problem = f.writing ? check_written(f) : "";
    if (problem.empty()) {
      int fd = f.fd;
      f.fd = -1;
      if (sys().files.close(fd) == 0 || errno == EINTR) break;
      problem = std::strerror(errno);
    }
    disk_error(f, f.writing ? Kind::write : Kind::read, problem);
    start_over(f);
  }
  if (f.writing) hold_signals(false);
  sys().open_files.erase(found);
}

}  // namespace dos
