// A store worked out as plain values before a byte of it is written, and what undoing it may
// write: from what the file held, what the last load saw and the handle's writes, with no drive
// at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dos {

// What the last load of a file read, so that a store can tell whether another program has
// changed it since: a store must never undo a change it did not make.
struct LoadSeen {
  std::string bytes;    // from offset 0, as far as the load read
  bool to_end = false;  // the load met the end of the file: its length was bytes.size()
  // A read after the end was met got bytes: the file changed while it was read, and what the
  // load holds is no file that ever was.
  bool torn = false;
};

// One of a handle's writes: the utility's own buffer, which stays until the close.
struct Write {
  uint64_t offset = 0;
  const char* data = nullptr;
  size_t size = 0;
};

// Whether two blocks hold the same bytes.
bool same_block(const char* a, const char* b, size_t n);

// Whether bytes read from offset 0, a byte past what `seen` holds, are the file it tells of.
bool holds(const std::string& now, const LoadSeen& seen);

// A store: the file as it was and as the writes leave it, and the one range that changes.
struct StorePlan {
  std::string old_bytes;    // the file from offset 0, as far as the writes reach and more
  bool old_to_end = false;  // old_bytes is the whole old file
  std::string new_bytes;    // the file from offset 0 to the writes' end, as they leave it
  size_t from = 0, to = 0;  // the bytes that change, written in one call; none when equal

  // A short file, lengthened with zeros to new_bytes.size() before any field changes.
  bool extends() const { return old_bytes.size() < new_bytes.size(); }
  bool writes_anything() const { return from < to || extends(); }
  // What the store writes: the changed bytes and the extension.
  size_t written_from() const { return extends() ? std::min(from, old_bytes.size()) : from; }
  size_t written_to() const { return extends() ? new_bytes.size() : to; }
  // The byte at `i` before the store: a short file's extension was zeros.
  char old_byte(size_t i) const { return i < old_bytes.size() ? old_bytes[i] : '\0'; }
  // A byte the store changes, and what it writes there.
  bool changes(size_t i) const { return i < new_bytes.size() && new_bytes[i] != old_byte(i); }
};

// How many of the file's first bytes a store reads before it plans: past what the last load
// saw and what the writes reach, so that a longer file shows.
size_t bytes_to_compare(size_t seen_size, const std::vector<Write>& writes);
// The plan over `old_bytes`, the file from offset 0 as read when `asked` bytes were asked for.
StorePlan plan_store(std::string old_bytes, size_t asked, const std::vector<Write>& writes);
// Whether bytes read back from `from` are what the store wrote: a byte between the fields,
// written as it was, is another program's to change once the write is done, and one the store
// did not change may be lost without harm.
bool reads_back(const StorePlan& plan, size_t from, const std::string& back);
// What the file holds from offset 0 after the store: the new bytes, then what of the old file
// lay past them.
LoadSeen seen_after(const StorePlan& plan);

// How far a store's extension may still reach in the file: the store's writes, or the length
// the last undo left. Past that, bytes are another program's, zeros or not.
struct Extension {
  bool may_remain = false;  // some of it may still be in the file
  size_t reaches = 0;
  bool seen = false;  // an undo has left the file at `reaches`
};

// Which of the file's bytes may still hold the store's own, as the reads of its undos found
// them: a byte only while every read since the store showed it so, unchanged. One that a read
// showed otherwise, given back or another program's, never is again, whatever it holds later:
// another program may write the very bytes the store wrote.
struct Own {
  bool read = false;        // an undo has read the file since the store
  std::string last;         // what the last of those reads gave, from offset 0
  std::vector<bool> bytes;  // by offset into `last`: may still be the store's
};
// `own` once a read from offset 0 has given `now`: on the first read since the store, each byte
// it changed that holds what it wrote and each byte of the extension that holds a zero or what
// it wrote; on a later one, of those the last read found, each that holds the same again.
void read_own(const StorePlan& plan, const std::string& now, Own& own);

// What undoing a store writes over a file that last read as `own.last`: each run of bytes that
// are still the store's gets its old bytes again; the extension is cut while all of it is the
// store's and the file's length is as the store or the last undo left it.
struct Undo {
  std::vector<std::pair<size_t, size_t>> runs;  // [from, to) to write from old_bytes
  bool length_as_left = false;
  bool cut = false;  // set the old length again
};
Undo plan_undo(const StorePlan& plan, const Extension& extension, const Own& own);

// What still holds the store's bytes after an undo, judged on the file read back into `own`: a
// byte it changed that is still its own, and an extension it did not cut. A byte another
// program wrote over is theirs and leaves nothing of the store's.
struct Remains {
  size_t from = 0, to = 0;  // nothing left when equal
  bool as_it_was = false;   // the file is the old one again, byte for byte
};
Remains judge_undo(const StorePlan& plan, bool extension_counts, const Own& own);

}  // namespace dos
