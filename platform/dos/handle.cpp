// A handle's life: the file found and opened for reading and writing (created only when
// missing), locked from the open to the close; its calls run and noted; on a disk error the
// file as it was again, the prompt, and on Retry every call again from the open.
#include "platform/dos/handle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/drive_b.h"
#include "platform/dos/system.h"
#include "platform/host/messages.h"
#include "platform/host/process.h"

namespace dos {

namespace {

constexpr const char* DANGLING_LINK = "a link to a missing file";

}  // namespace

Handle::Handle(std::string dos_path) : dos_path_(std::move(dos_path)) {
  calls_.reserve(8);  // a record's fields, read or written one by one
  open_failure_ = open();
}

std::string Handle::seen_key() const { return lower(dos_path_); }

bool Handle::has_writes() const {
  return std::any_of(calls_.begin(), calls_.end(),
                     [](const Call& c) { return c.access == Access::write; });
}

DiskFailure Handle::changed_by_another() const {
  const char* changed = host::tr("%s was changed by another program since it was read");
  return DiskFailure{Access::write, host::fill(changed, {shown_name_}), false};
}

// Ending signals wait while a record is on its way to the disk, so a store is never cut in half.
void Handle::hold_endings() {
  if (endings_held_) return;
  host::hold_endings(true);
  endings_held_ = true;
}

void Handle::let_endings_in() {
  if (!endings_held_) return;
  host::hold_endings(false);
  endings_held_ = false;
}

// Opens for reading and writing; only a missing file is created, and nothing is truncated.
DiskFailure Handle::open() {
  write_refused_.clear();
  created_ = false;
  // A DOS path on drive B: "b:name".
  const std::string& p = dos_path_;
  shown_name_ = p.size() > 2 ? p.substr(2) : p;
  if (p.size() < 3 || (p[0] != 'b' && p[0] != 'B') || p[1] != ':' ||
      shown_name_.find_first_of("/\\") != std::string::npos)
    return DiskFailure{Access::read, host::error_text(ENODEV)};
  NameFound found;
  std::unique_ptr<DriveFile> file;
  DriveError e = open_by_name(shown_name_, &found, &file);
  if (!found.looked) return failure(Access::read, e);
  if (found.matches.size() > 1) {
    std::string list;
    for (size_t i = 0; i < found.matches.size(); ++i)
      list += (i == 0 ? " " : ", ") + found.matches[i];
    return DiskFailure{Access::read,
                       host::fill(host::tr("two files match %s:%s"), {shown_name_, list}), false};
  }
  shown_name_ = found.name;
  if (found.what == Look::dangling_link) return DiskFailure{Access::read, DANGLING_LINK};
  bool exists = found.what != Look::missing;
  if (exists) {
    if (DiskFailure not_regular = check_regular(found.what)) return not_regular;
  }
  Access access = exists ? Access::read : Access::write;  // creating is writing
  if (e) return failure(access, e);
  write_refused_ = found.write_refused;
  created_ = found.created;
  // Locked from here to the close. A store that could not be undone is undone only on the file
  // it wrote.
  e = file->lock();
  if (!e && !store_.part_written) e = file->identity(&identity_);
  if (e) {
    close_quietly(file);
    return failure(access, e);
  }
  file_ = std::move(file);
  return {};
}

// Runs one read in full, or notes one write for the close; a failure, or nothing.
DiskFailure Handle::perform(Call& c, int64_t offset) {
  c.offset = offset;
  c.result = 0;
  if (c.access == Access::write) {
    c.result = static_cast<int>(c.size);
    return {};
  }
  // Straight into the utility's buffer: a failure part-way is undone from `before`, as any is.
  char* p = static_cast<char*>(c.buffer);
  size_t got = 0;  // a short file is read as far as it goes
  if (DriveError e = read_at(*file_, static_cast<uint64_t>(offset), p, c.size, &got))
    return failure(c.access, e);
  c.result = static_cast<int>(got);
  seen_.bytes.append(p, got);
  if (seen_.to_end && got > 0) seen_.torn = true;
  if (static_cast<unsigned>(c.result) < c.size) seen_.to_end = true;
  return {};
}

// Runs the calls not yet run on the present file, opening it first if need be, and undoing
// what a failed attempt left half-written.
DiskFailure Handle::run_calls() {
  Access access = calls_.empty() ? Access::read : calls_[done_ < calls_.size() ? done_ : 0].access;
  if (!file_) {
    DiskFailure e = open_failure_ ? open_failure_ : open();
    open_failure_ = {};
    if (e) {
      if (e.access == Access::read) e.access = access;
      return e;
    }
  }
  if (store_.part_written) {
    if (DiskFailure e = undo_store()) {
      if (store_.part_written) add_part_written(e);
      return e;
    }
  }
  int64_t offset = done_ == 0 ? 0 : calls_[done_ - 1].offset + calls_[done_ - 1].result;
  for (; done_ < calls_.size(); ++done_) {
    Call& c = calls_[done_];
    if (DiskFailure e = perform(c, offset)) return e;
    offset += c.result;
  }
  return {};
}

// The rest of the calls, then what the close needs: the store on the disk and read back, a new
// file's name on the disk, the file closed.
DiskFailure Handle::finish() {
  if (DiskFailure e = run_calls()) return e;
  bool writes = has_writes();
  if (writes) {
    if (DiskFailure e = apply_writes()) return e;
    if (DiskFailure e = check_written()) return e;
  }
  if (created_) {
    if (DriveError e = drive_b().sync_directory()) return failure(Access::write, e);
  }
  std::unique_ptr<DriveFile> file = std::move(file_);
  // A close that fails lets the lock go: an undo then opens the file again.
  if (DriveError e = file->close()) return failure(writes ? Access::write : Access::read, e);
  return {};
}

// After a failed attempt: the file as it was, nothing open or locked while the user decides,
// and every read buffer as before its call first ran, so that Retry gives what a first try gives.
void Handle::undo_attempt(DiskFailure& e) {
  if (store_.written && !store_.part_written) {
    // All of the store undone, but another program changed the file: that is the news.
    if (DiskFailure p = undo_store(); p && !store_.part_written) e = p;
  }
  if (store_.part_written) add_part_written(e);
  close_quietly(file_);
  for (auto c = calls_.rbegin(); c != calls_.rend(); ++c)
    if (c->access == Access::read) std::memcpy(c->buffer, c->before.data(), c->before.size());
  done_ = 0;
  seen_ = LoadSeen{};
  let_endings_in();  // the user may end it while it waits
}

void Handle::run_until_done(bool closing) {
  for (;;) {
    DiskFailure e = closing ? finish() : run_calls();
    if (!e) return;
    undo_attempt(e);
    disk_error(shown_name_, e);
  }
}

int Handle::call(Access access, void* buffer, unsigned size) {
  Call c{access, buffer, size, 0, 0, {}};
  if (access == Access::read) c.before.assign(static_cast<const char*>(buffer), size);
  calls_.push_back(std::move(c));
  run_until_done(false);
  return calls_.back().result;
}

int Handle::read(void* buffer, unsigned size) { return call(Access::read, buffer, size); }

int Handle::write(const void* buffer, unsigned size) {
  // The buffer is only read; the journal keeps one pointer type for both directions.
  return call(Access::write, const_cast<void*>(buffer), size);
}

void Handle::close() {
  run_until_done(true);
  let_endings_in();
}

LoadSeen Handle::seen_at_close() {
  return has_writes() ? seen_after(store_.plan) : std::move(seen_);
}

}  // namespace dos
