// Drive B's handles: each keeps a journal of its calls, runs them on the file, and on a disk
// error puts the file back, asks, and on Retry runs them all again from the open.
#include "platform/dos/file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/drive_b.h"
#include "platform/dos/system.h"

namespace dos {

namespace {

// Runs one read in full, or notes one write for the close; a failure, or nothing.
DiskFailure perform(OpenFile& f, OpenFile::Call& c, int64_t offset) {
  c.offset = offset;
  c.result = 0;
  if (c.access == Access::write) {
    c.result = static_cast<int>(c.size);
    return {};
  }
  // Straight into the utility's buffer: a failure part-way is undone from `before`, as any is.
  char* p = static_cast<char*>(c.buffer);
  size_t got = 0;  // a short file is read as far as it goes
  if (DriveError e = read_at(*f.file, static_cast<uint64_t>(offset), p, c.size, &got))
    return failure(c.access, e);
  c.result = static_cast<int>(got);
  f.seen.bytes.append(p, got);
  if (f.seen.to_end && got > 0) f.seen.torn = true;
  if (static_cast<unsigned>(c.result) < c.size) f.seen.to_end = true;
  return {};
}

// Runs the calls not yet run on the present file, opening it first if need be, and
// putting back what a failed attempt left half-written.
DiskFailure run_calls(OpenFile& f) {
  Access access =
      f.calls.empty() ? Access::read : f.calls[f.done < f.calls.size() ? f.done : 0].access;
  if (!f.file) {
    DiskFailure e = f.open_failure ? f.open_failure : open_file(f);
    f.open_failure = {};
    if (e) {
      if (e.access == Access::read) e.access = access;
      return e;
    }
  }
  if (f.store.part_written) {
    if (DiskFailure e = put_back(f)) {
      if (f.store.part_written) say_part_written(e, f.store);
      return e;
    }
  }
  int64_t offset = f.done == 0 ? 0 : f.calls[f.done - 1].offset + f.calls[f.done - 1].result;
  for (; f.done < f.calls.size(); ++f.done) {
    OpenFile::Call& c = f.calls[f.done];
    if (DiskFailure e = perform(f, c, offset)) return e;
    offset += c.result;
  }
  return {};
}

bool has_writes(const OpenFile& f) {
  return std::any_of(f.calls.begin(), f.calls.end(),
                     [](const OpenFile::Call& c) { return c.access == Access::write; });
}

// The rest of a handle's calls, then what its close needs: the store on the disk and read back,
// a new file's name on the disk, the file closed.
DiskFailure finish(OpenFile& f) {
  if (DiskFailure e = run_calls(f)) return e;
  bool writes = has_writes(f);
  if (writes) {
    if (DiskFailure e = apply_writes(f)) return e;
    if (DiskFailure e = check_written(f)) return e;
  }
  if (f.created) {
    if (DriveError e = drive_b().sync_directory()) return failure(Access::write, e);
  }
  std::unique_ptr<DriveFile> file = std::move(f.file);
  // A close that fails lets the lock go: a put back then opens the file again.
  if (DriveError e = file->close()) return failure(writes ? Access::write : Access::read, e);
  return {};
}

// After a failed attempt: the file as it was, nothing open or locked while the user decides,
// and every read buffer as before its call first ran, so that Retry gives what a first try gives.
void undo_attempt(OpenFile& f, DiskFailure& e) {
  if (f.store.touched && !f.store.part_written) {
    // All of the store's put back, but another program changed the file: that is the news.
    if (DiskFailure p = put_back(f); p && !f.store.part_written) e = p;
  }
  if (f.store.part_written) say_part_written(e, f.store);
  close_quietly(f.file);
  for (auto c = f.calls.rbegin(); c != f.calls.rend(); ++c)
    if (c->access == Access::read) std::memcpy(c->buffer, c->before.data(), c->before.size());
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

int call(int handle, Access access, void* buffer, unsigned size) {
  auto found = sys().drive_b.open_files.find(handle);
  if (found == sys().drive_b.open_files.end()) return -1;
  OpenFile& f = found->second;
  OpenFile::Call c{access, buffer, size, 0, 0, {}};
  if (access == Access::read) c.before.assign(static_cast<const char*>(buffer), size);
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
  f.calls.reserve(8);  // a record's fields, read or written one by one
  f.open_failure = open_file(f);
  int handle = sys().drive_b.next_handle++;
  sys().drive_b.open_files.emplace(handle, std::move(f));
  return handle;
}

int file_read(int handle, void* buffer, unsigned size) {
  return call(handle, Access::read, buffer, size);
}

int file_write(int handle, const void* buffer, unsigned size) {
  // The buffer is only read; the journal keeps one pointer type for both directions.
  return call(handle, Access::write, const_cast<void*>(buffer), size);
}

void file_close(int handle) {
  auto found = sys().drive_b.open_files.find(handle);
  if (found == sys().drive_b.open_files.end()) return;
  OpenFile& f = found->second;
  run_until_done(f, true);
  // The handle goes here: what its load saw is kept, not copied.
  sys().drive_b.loads_seen[seen_key(f)] = has_writes(f) ? seen_after_store(f) : std::move(f.seen);
  end_writing(f);
  sys().drive_b.open_files.erase(found);
}

}  // namespace dos
