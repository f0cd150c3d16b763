// Drive B: a host directory whose file names match without regard to case, as on DOS, or the
// volume inside a floppy image, which answers the same calls; and the system's handling of disk
// errors, which asks Abort or Retry as DOS's critical-error prompt did.
#include "platform/dos/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/holders.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/system.h"
#include "platform/host/process.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {

using Kind = OpenFile::Kind;

constexpr int ERROR_LINE_ROW = 24;       // a line too long for one row begins on the row above
constexpr size_t ERROR_LINE_WIDTH = 79;  // the last column is left free, so nothing wraps
constexpr const char* ABORT_RETRY = ". Abort, Retry?";
constexpr const char* NOT_REGULAR = "not a regular file";
constexpr const char* DANGLING_LINK = "a link to a missing file";
constexpr const char* IN_USE = "in use by another program";
constexpr const char* CHANGED = " was changed by another program since it was read";
constexpr const char* READ_BACK_DIFFERS = "the data read back differs";
// A store that failed is put back; what could not be, because another program wrote there
// meanwhile or the put back failed too, is left, and the save is part-written.
constexpr const char* PART_WRITTEN = "; the save is part-written";
constexpr const char* LEFT_FROM = " (bytes ";
constexpr const char* LEFT_TO = " to ";
constexpr const char* LEFT_END = " left)";

DiskFailure failure(Kind kind, int error) { return DiskFailure{kind, error_text(error)}; }

DiskFailure changed_by_another(const OpenFile& f) {
  return DiskFailure{Kind::write, f.shown_name + CHANGED, false};
}

// The calls that reach drive B's files: the host's for a directory, the volume's for an image.
const FileCalls& drive() {
  return sys().drive_b.is_image ? image_file_calls() : sys().drive_b.files;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// What a store compares with: the last load of the same DOS name.
std::string seen_key(const OpenFile& f) { return lower(f.dos_path); }

// Finds the host file of a DOS path on drive B ("b:name"). DOS and its disk tools write names
// in capitals, so CNTL.SV is the file cntl.sv; but with both there, either may be the stale copy.
// Sets `exists` and, for a file that exists, what it is.
DiskFailure find_file(OpenFile& f, bool& exists, struct stat& st) {
  const std::string& p = f.dos_path;
  f.shown_name = p.size() > 2 ? p.substr(2) : p;
  if (p.size() < 3 || (p[0] != 'b' && p[0] != 'B') || p[1] != ':' ||
      f.shown_name.find('/') != std::string::npos)
    return failure(Kind::read, ENODEV);
  const std::string& dir = sys().drive_b.path;
  const FileCalls& calls = drive();
  std::vector<std::string> names, matches;
  if (calls.list_names(dir.c_str(), &names) == 0) {
    for (const std::string& n : names)
      if (lower(n) == lower(f.shown_name)) matches.push_back(n);
  } else if (int error = errno; calls.lstat((dir + "/" + f.shown_name).c_str(), &st) == 0) {
    matches.push_back(f.shown_name);  // a directory that cannot be listed: the exact name only
  } else {
    return failure(Kind::read, error);
  }
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    std::string reason = "two files match " + f.shown_name + ":";
    for (size_t i = 0; i < matches.size(); ++i) reason += (i == 0 ? " " : ", ") + matches[i];
    return DiskFailure{Kind::read, reason, false};
  }
  if (!matches.empty()) f.shown_name = matches[0];
  f.host_path = dir + "/" + f.shown_name;
  exists = false;
  if (calls.lstat(f.host_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failure(Kind::read, errno);
  }
  if (S_ISLNK(st.st_mode) && calls.stat(f.host_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return DiskFailure{Kind::read, DANGLING_LINK};
    return failure(Kind::read, errno);
  }
  exists = true;
  return {};
}

// Only a regular file is a save: a FIFO would hang every read and a device is no disk.
DiskFailure check_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return failure(Kind::read, EISDIR);
  if (!S_ISREG(st.st_mode)) return DiskFailure{Kind::read, NOT_REGULAR};
  return {};
}

// Ending signals wait while a record is on its way to the disk, so a store is never cut in half.
void hold_signals(bool hold) { host::hold_endings(hold); }

void begin_writing(OpenFile& f) {
  if (f.writing) return;
  hold_signals(true);
  f.writing = true;
}

void end_writing(OpenFile& f) {
  if (!f.writing) return;
  hold_signals(false);
  f.writing = false;
}

// O_NONBLOCK so that opening a FIFO never waits for a writer; O_NOCTTY so that a terminal
// never becomes ours.
int retrying_open(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = drive().open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_quietly(int fd) {
  int error = errno;
  drive().close(fd);
  errno = error;
}

// Locks out other instances; a file system without locks still has the check against the last
// load. A failure, or nothing.
DiskFailure lock(int fd, Kind kind) {
  int locked;
  do {
    locked = drive().flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return {};
  if (errno == EWOULDBLOCK) return DiskFailure{kind, IN_USE};
  return failure(kind, errno);
}

// A file just opened: regular, blocking again, and locked from here to the close.
DiskFailure settle_open(OpenFile& f, int fd, Kind kind) {
  const FileCalls& calls = drive();
  struct stat st;
  if (calls.fstat(fd, &st) != 0) return failure(kind, errno);
  if (DiskFailure e = check_regular(st)) return DiskFailure{kind, e.reason};
  int flags = calls.fcntl(fd, F_GETFL, 0);
  if (flags < 0 || calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failure(kind, errno);
  if (DiskFailure e = lock(fd, kind)) return e;
  // A store that could not be put back is put back only on the file it wrote.
  if (!f.store.part_written) {
    f.device = st.st_dev;
    f.inode = st.st_ino;
  }
  return {};
}

// Opens for reading and writing; only a missing file is created, and nothing is truncated.
DiskFailure open_file(OpenFile& f) {
  f.write_error = 0;
  f.created = false;
  Kind kind = Kind::read;
  int fd = -1;
  // A file that vanishes between the listing and the open, or one that appears before the
  // create, was renamed or replaced meanwhile: look again, once, rather than open or make a
  // file beside whatever took its place.
  for (int look = 0;; ++look) {
    bool exists = false;
    struct stat st;
    if (DiskFailure e = find_file(f, exists, st)) return e;
    if (exists) {
      if (DiskFailure e = check_regular(st)) return e;
      kind = Kind::read;
      fd = retrying_open(f.host_path.c_str(), O_RDWR);
      if (fd < 0 && errno == ENOENT && look == 0) continue;
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A save that cannot be written can still be shown; a store reports why it cannot.
        f.write_error = errno;
        fd = retrying_open(f.host_path.c_str(), O_RDONLY);
      }
    } else {
      // Creating is writing. O_EXCL, so that a name that has meanwhile become a link is
      // refused, never followed to create a file somewhere else.
      kind = Kind::write;
      fd = retrying_open(f.host_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST && look == 0) continue;
      f.created = fd >= 0;
    }
    break;
  }
  if (fd < 0) return failure(kind, errno);
  if (DiskFailure e = settle_open(f, fd, kind)) {
    close_quietly(fd);
    return e;
  }
  f.fd = fd;
  return {};
}

// Reads from `offset` until `size` bytes or the end of the file; false with errno on an error.
bool read_at(int fd, off_t offset, size_t size, std::string& into) {
  size_t start = into.size();
  into.resize(start + size);
  size_t got = 0;
  while (got < size) {
    ssize_t n =
        drive().pread(fd, into.data() + start + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      into.resize(start);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  into.resize(start + got);
  return true;
}

bool write_at(int fd, off_t offset, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = drive().pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether bytes read from offset 0, a byte past what `seen` holds, are the file it tells of.
bool holds(const std::string& now, const LoadSeen& seen) {
  return seen.to_end ? now == seen.bytes : now.compare(0, seen.bytes.size(), seen.bytes) == 0;
}

// The line's words for a save that could not be put back, with the bytes left when known.
std::string part_written_words(const OpenFile::Store& s) {
  std::string words = PART_WRITTEN;
  if (s.left_from < s.left_to)
    words += LEFT_FROM + std::to_string(s.left_from) + LEFT_TO + std::to_string(s.left_to - 1) +
             LEFT_END;
  return words;
}

// The byte at `i` before the store: a short file's extension was zeros.
char old_byte(const OpenFile::Store& s, size_t i) {
  return i < s.old_bytes.size() ? s.old_bytes[i] : '\0';
}

// How far the writes reach: from the first byte of any to one past the last.
void written_span(const OpenFile& f, off_t& from, off_t& to) {
  bool any = false;
  for (const OpenFile::Call& c : f.calls) {
    if (c.kind != Kind::write || c.size == 0) continue;
    off_t end = c.offset + static_cast<off_t>(c.size);
    if (!any || c.offset < from) from = c.offset;
    if (!any || end > to) to = end;
    any = true;
  }
  if (!any) from = to = 0;
}

// DOS kept a handle's writes in its buffers until the close; so does this: the file is
// compared with the last load, then changed where the writes change it, with the least that
// can be cut in half: a short file lengthened with zeros first (it still loads as the old
// record), then one write of the bytes from the first that changes to the last. A kill at any
// moment leaves the old record or the new.
DiskFailure apply_writes(OpenFile& f) {
  if (f.write_error != 0) return failure(Kind::write, f.write_error);
  if (int refused = image_write_refusal(f.fd)) return failure(Kind::write, refused);
  off_t from = 0, to = 0;
  written_span(f, from, to);
  begin_writing(f);
  // Another program that writes the file (an emulator) would write over the store.
  if (std::string held = held_for_writing(f.device, f.inode); !held.empty())
    return DiskFailure{Kind::write, held};
  OpenFile::Store& s = f.store;
  s = OpenFile::Store{};
  auto found = sys().drive_b.loads_seen.find(seen_key(f));
  size_t seen_size = found == sys().drive_b.loads_seen.end() ? 0 : found->second.bytes.size();
  size_t want = std::max(seen_size, static_cast<size_t>(to)) + 1;
  if (!read_at(f.fd, 0, want, s.old_bytes)) return failure(Kind::write, errno);
  s.old_to_end = s.old_bytes.size() < want;
  if (found != sys().drive_b.loads_seen.end() && !holds(s.old_bytes, found->second))
    return changed_by_another(f);
  s.new_bytes = s.old_bytes.substr(0, static_cast<size_t>(to));
  s.new_bytes.resize(static_cast<size_t>(to), '\0');
  for (const OpenFile::Call& c : f.calls)
    if (c.kind == Kind::write)
      s.new_bytes.replace(static_cast<size_t>(c.offset), c.size, static_cast<const char*>(c.buffer),
                          c.size);
  size_t first = static_cast<size_t>(from), last = static_cast<size_t>(to);
  while (first < last && s.new_bytes[first] == old_byte(s, first)) ++first;
  while (last > first && s.new_bytes[last - 1] == old_byte(s, last - 1)) --last;
  s.from = static_cast<off_t>(first);
  s.to = static_cast<off_t>(last);
  if (s.old_to_end && s.old_bytes.size() < static_cast<size_t>(to)) {
    // Written, not a hole left by a new length: a full disk shows here, before a field changes.
    s.touched = s.extended = true;
    const std::string zeros(static_cast<size_t>(to) - s.old_bytes.size(), '\0');
    if (!write_at(f.fd, static_cast<off_t>(s.old_bytes.size()), zeros.data(), zeros.size()))
      return failure(Kind::write, errno);
  }
  if (s.from < s.to) {
    s.touched = true;
    if (!write_at(f.fd, s.from, s.new_bytes.data() + first, last - first))
      return failure(Kind::write, errno);
  }
  return {};
}

// A store counts as done once it is on the disk and reads back the same. The read back comes
// from the system's cache: it catches another writer and a write that was lost, not the media.
DiskFailure check_written(OpenFile& f) {
  const OpenFile::Store& s = f.store;
  if (!s.touched) return {};
  if (drive().fsync(f.fd) != 0) return failure(Kind::write, errno);
  // What it wrote: the changed bytes, and a short file's extension.
  size_t from = static_cast<size_t>(s.from), to = static_cast<size_t>(s.to);
  if (s.extended) {
    from = std::min(from, s.old_bytes.size());
    to = s.new_bytes.size();
  }
  std::string back;
  if (!read_at(f.fd, static_cast<off_t>(from), to - from, back)) return failure(Kind::write, errno);
  if (back.compare(0, std::string::npos, s.new_bytes, from, to - from) != 0)
    return DiskFailure{Kind::write, READ_BACK_DIFFERS};
  return {};
}

// Puts back what the store changed: each byte it changed that still holds what it wrote gets
// its old value again, and a short file's extension is cut off while it still holds only the
// store's bytes; a byte that holds anything else is another program's, or a write that was
// lost, and stays. On the file the store wrote only, opened again if need be. Nothing, when
// the file is as it was again, whatever failed on the way; otherwise why not, with what was
// left in the store's record.
DiskFailure put_back(OpenFile& f) {
  OpenFile::Store& s = f.store;
  if (!s.touched) return {};
  begin_writing(f);
  int fd = f.fd >= 0 ? f.fd : retrying_open(f.host_path.c_str(), O_RDWR);
  DiskFailure problem;
  if (fd < 0) {
    problem = failure(Kind::write, errno);
  } else if (fd == f.fd && f.write_error != 0) {
    // Opened again for reading only (the file became read-only meanwhile).
    problem = failure(Kind::write, f.write_error);
  } else if (fd != f.fd || s.part_written) {
    // Not the store's own descriptor, still locked: the file may be another by now.
    if (fd != f.fd) problem = lock(fd, Kind::write);
    struct stat st;
    if (!problem && drive().fstat(fd, &st) != 0) problem = failure(Kind::write, errno);
    if (!problem && (st.st_dev != f.device || st.st_ino != f.inode)) {
      problem = changed_by_another(f);  // another file now: the store's is out of reach
      s.left_from = s.left_to = 0;
    }
  }
  const size_t span = std::max(s.old_bytes.size(), s.new_bytes.size());
  std::string now;
  if (!problem && !read_at(fd, 0, span + 1, now)) {
    problem = failure(Kind::write, errno);
    s.left_from = s.left_to = 0;  // not known
  }
  if (!problem) {
    DiskFailure failed;  // the first write that failed; the file is judged all the same
    bool wrote = false;
    for (size_t i = static_cast<size_t>(s.from); i < static_cast<size_t>(s.to);) {
      auto mine = [&](size_t at) {
        return at < now.size() && at < s.old_bytes.size() && now[at] == s.new_bytes[at] &&
               s.new_bytes[at] != s.old_bytes[at];
      };
      if (!mine(i)) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < static_cast<size_t>(s.to) && mine(end)) ++end;
      wrote = true;
      if (!write_at(fd, static_cast<off_t>(i), s.old_bytes.data() + i, end - i) && !failed)
        failed = failure(Kind::write, errno);
      i = end;
    }
    if (s.extended && now.size() > s.old_bytes.size() && now.size() <= s.new_bytes.size()) {
      bool only_mine = true;
      for (size_t i = s.old_bytes.size(); i < now.size() && only_mine; ++i)
        only_mine = now[i] == s.new_bytes[i] || now[i] == '\0';
      if (only_mine) {
        wrote = true;
        if (drive().ftruncate(fd, static_cast<off_t>(s.old_bytes.size())) != 0 && !failed)
          failed = failure(Kind::write, errno);
      }
    }
    if (wrote && drive().fsync(fd) != 0 && !failed) failed = failure(Kind::write, errno);
    // Read back as a store is: a write that was lost must not pass for a save put back.
    std::string after;
    if (!read_at(fd, 0, span + 1, after)) {
      problem = failed ? failed : failure(Kind::write, errno);
      s.left_from = s.left_to = 0;
    } else {
      size_t end = s.old_to_end ? std::max(after.size(), s.old_bytes.size()) : s.old_bytes.size();
      size_t first = 0, last = end;
      auto differs = [&](size_t i) {
        return i >= after.size() || i >= s.old_bytes.size() || after[i] != s.old_bytes[i];
      };
      while (first < end && !differs(first)) ++first;
      while (last > first && !differs(last - 1)) --last;
      s.left_from = static_cast<off_t>(first);
      s.left_to = static_cast<off_t>(last);
      if (first < last) problem = failed ? failed : changed_by_another(f);
    }
  }
  if (fd >= 0 && fd != f.fd) close_quietly(fd);
  if (!problem) {
    s.touched = false;
    s.part_written = false;
  }
  return problem;
}

// What the file holds from offset 0 after a store that is done: the new bytes, then whatever
// of the old file lay past them.
LoadSeen seen_after_store(const OpenFile& f) {
  const OpenFile::Store& s = f.store;
  LoadSeen after{s.new_bytes, s.old_to_end};
  if (s.old_bytes.size() > s.new_bytes.size())
    after.bytes += s.old_bytes.substr(s.new_bytes.size());
  return after;
}

// Runs one read in full, or notes one write for the close; a failure, or nothing.
DiskFailure perform(OpenFile& f, OpenFile::Call& c, off_t offset) {
  c.offset = offset;
  c.result = 0;
  if (c.kind == Kind::write) {
    c.result = static_cast<int>(c.size);
    return {};
  }
  char* p = static_cast<char*>(c.buffer);
  while (static_cast<unsigned>(c.result) < c.size) {
    size_t left = c.size - static_cast<unsigned>(c.result);
    ssize_t n = drive().read(f.fd, p + c.result, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(c.kind, errno);
    if (n == 0) break;  // a short file is read as far as it goes
    c.result += static_cast<int>(n);
  }
  f.seen.bytes.append(p, static_cast<size_t>(c.result));
  if (static_cast<unsigned>(c.result) < c.size) f.seen.to_end = true;
  return {};
}

// Runs the calls not yet run on the present descriptor, opening it first if need be, and
// putting back what a failed attempt left half-written.
DiskFailure run_calls(OpenFile& f) {
  Kind kind = f.calls.empty() ? Kind::read : f.calls[f.done < f.calls.size() ? f.done : 0].kind;
  if (f.fd < 0) {
    DiskFailure e = f.open_failure ? f.open_failure : open_file(f);
    f.open_failure = {};
    if (e) {
      if (e.kind == Kind::read) e.kind = kind;
      return e;
    }
  }
  if (f.store.part_written) {
    if (DiskFailure e = put_back(f)) {
      e.reason += part_written_words(f.store);
      return e;
    }
  }
  off_t offset = f.done == 0 ? 0 : f.calls[f.done - 1].offset + f.calls[f.done - 1].result;
  for (; f.done < f.calls.size(); ++f.done) {
    OpenFile::Call& c = f.calls[f.done];
    if (DiskFailure e = perform(f, c, offset)) return e;
    offset += c.result;
  }
  return {};
}

bool has_writes(const OpenFile& f) {
  return std::any_of(f.calls.begin(), f.calls.end(),
                     [](const OpenFile::Call& c) { return c.kind == Kind::write; });
}

// The rest of a handle's calls, then what its close needs: the store on the disk and read back,
// a new file's name on the disk, the descriptor closed.
DiskFailure finish(OpenFile& f) {
  if (DiskFailure e = run_calls(f)) return e;
  bool writes = has_writes(f);
  if (writes) {
    if (DiskFailure e = apply_writes(f)) return e;
    if (DiskFailure e = check_written(f)) return e;
  }
  if (f.created && drive().sync_directory(sys().drive_b.path.c_str()) != 0)
    return failure(Kind::write, errno);
  int fd = f.fd;
  f.fd = -1;
  // A close that fails lets the lock go: a put back then opens the file again.
  if (drive().close(fd) != 0 && errno != EINTR)
    return failure(writes ? Kind::write : Kind::read, errno);
  return {};
}

// The line on the screen: one row, or two when it is longer, broken at a blank.
void show_error_line(const std::string& line) {
  std::string first, second = line;
  if (line.size() > ERROR_LINE_WIDTH) {
    size_t cut = line.rfind(' ', ERROR_LINE_WIDTH);
    if (cut == std::string::npos || cut == 0) cut = ERROR_LINE_WIDTH;
    first = line.substr(0, cut);
    second = line.substr(line[cut] == ' ' ? cut + 1 : cut);
    if (second.size() > ERROR_LINE_WIDTH) second.resize(ERROR_LINE_WIDTH);
  }
  std::string show;
  if (!first.empty()) show += "\x1b[" + std::to_string(ERROR_LINE_ROW - 1) + ";1H\x1b[2K" + first;
  show += "\x1b[" + std::to_string(ERROR_LINE_ROW) + ";1H\x1b[2K" + second;
  echo(show.data(), show.size());
}

// The critical-error prompt. Returns only for Retry; Abort ends the process, and so does Ctrl-C,
// as the break.
void disk_error(const OpenFile& f, const DiskFailure& e) {
  std::string line = std::string(e.kind == Kind::read ? "Error reading" : "Error writing") +
                     " drive B: " + (e.named ? f.shown_name + ": " : "") + e.reason + ABORT_RETRY;
  System& s = sys();
  if (!s.screen.console || !s.keyboard.is_terminal) {
    // Nobody to ask: the answer is Abort. The line goes where the user's own screen shows it.
    present();
    host::restore_terminal();
    s.screen.console.reset();
    line += " A\n";
    host::write_all(2, line.data(), line.size());
    end_process(STATUS_ABORT);
  }
  pc98::Console before = *s.screen.console;
  show_error_line(line);
  for (;;) {
    uint8_t key = read_key().bytes[0];
    if (key == KEY_BREAK) system_break();
    if (key == 'a' || key == 'A') end_process(STATUS_ABORT);
    if (key == 'r' || key == 'R') break;
  }
  *s.screen.console = before;
}

// After a failed attempt: the file as it was, no descriptor or lock held while the user decides,
// and every read buffer as before its call first ran, so that Retry gives what a first try gives.
void undo_attempt(OpenFile& f, DiskFailure& e) {
  if (f.store.touched && !f.store.part_written && put_back(f)) f.store.part_written = true;
  if (f.store.part_written && e.reason.find(PART_WRITTEN) == std::string::npos)
    e.reason += part_written_words(f.store);
  if (f.fd >= 0) close_quietly(f.fd);
  f.fd = -1;
  for (auto c = f.calls.rbegin(); c != f.calls.rend(); ++c)
    if (c->kind == Kind::read) std::memcpy(c->buffer, c->before.data(), c->before.size());
  f.done = 0;
  f.seen = LoadSeen{};
  end_writing(f);  // the user may end it while it waits
}

// Runs what the handle needs until it is done; on a failure the prompt, and on Retry every
// call again from the open.
void run_until_done(OpenFile& f, bool closing) {
  for (;;) {
    DiskFailure e = closing ? finish(f) : run_calls(f);
    if (!e) return;
    undo_attempt(f, e);
    disk_error(f, e);
  }
}

int call(int handle, Kind kind, void* buffer, unsigned size) {
  auto found = sys().drive_b.open_files.find(handle);
  if (found == sys().drive_b.open_files.end()) return -1;
  OpenFile& f = found->second;
  OpenFile::Call c{kind, buffer, size, 0, 0, {}};
  if (kind == Kind::read) c.before.assign(static_cast<const char*>(buffer), size);
  f.calls.push_back(std::move(c));
  run_until_done(f, false);
  return f.calls.back().result;
}

}  // namespace

// An open that fails is reported by the first call that needs the file, which knows whether
// it was for reading or writing.
int file_open(const char* dos_path) {
  OpenFile f;
  f.dos_path = dos_path;
  f.open_failure = open_file(f);
  int handle = sys().drive_b.next_handle++;
  sys().drive_b.open_files.emplace(handle, std::move(f));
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
  auto found = sys().drive_b.open_files.find(handle);
  if (found == sys().drive_b.open_files.end()) return;
  OpenFile& f = found->second;
  run_until_done(f, true);
  sys().drive_b.loads_seen[seen_key(f)] = has_writes(f) ? seen_after_store(f) : f.seen;
  end_writing(f);
  sys().drive_b.open_files.erase(found);
}

}  // namespace dos
