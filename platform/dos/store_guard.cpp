// The store guard: a handle's writes applied at its close, only where they change the file and
// only over what the last load saw; read back; and, when a store fails, put back byte by byte
// over what it wrote and nothing else.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/dos/drive_b.h"
#include "platform/dos/holders.h"
#include "platform/dos/system.h"

namespace dos {

// What the line says. A store never writes over another program's change to what the last load
// saw; one that fails is put back; what could not be, because another program wrote there
// meanwhile or the put back failed too, is left, and the save is part-written.
constexpr const char* CHANGED = " was changed by another program since it was read";
constexpr const char* READ_BACK_DIFFERS = "the data read back differs";
constexpr const char* PART_WRITTEN = "; the save is part-written";
constexpr const char* LEFT_FROM = " (bytes ";
constexpr const char* LEFT_TO = " to ";
constexpr const char* LEFT_END = " left)";

namespace {

// Whether two blocks hold the same bytes. With no early exit the compiler vectorizes the loop,
// where a C library's memcmp may go byte by byte (musl's does), and a store compares the whole
// record several times.
bool same_block(const char* a, const char* b, size_t n) {
  uint64_t differ = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  for (; i < n; ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

DiskFailure changed_by_another(const OpenFile& f) {
  return DiskFailure{Access::write, f.shown_name + CHANGED, false};
}

// Whether bytes read from offset 0, a byte past what `seen` holds, are the file it tells of.
bool holds(const std::string& now, const LoadSeen& seen) {
  if (seen.torn) return false;
  const std::string& was = seen.bytes;
  if (seen.to_end ? now.size() != was.size() : now.size() < was.size()) return false;
  return same_block(now.data(), was.data(), was.size());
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

// A record's bytes are compared a block at a time: a store mostly changes a few of them, or
// none.
constexpr size_t COMPARED_BLOCK = 256;

// The first byte in [from, to) that the store changes, or `to`.
size_t first_change(const OpenFile::Store& s, size_t from, size_t to) {
  const char* now = s.new_bytes.data();
  const char* was = s.old_bytes.data();
  size_t old_end = std::min(to, s.old_bytes.size());
  while (from < old_end &&
         same_block(now + from, was + from, std::min(COMPARED_BLOCK, old_end - from)))
    from += std::min(COMPARED_BLOCK, old_end - from);
  while (from < to && now[from] == old_byte(s, from)) ++from;
  return from;
}

// One past the last byte in [from, to) that the store changes, or `from`.
size_t last_change(const OpenFile::Store& s, size_t from, size_t to) {
  while (to > from && to > s.old_bytes.size() && s.new_bytes[to - 1] == '\0') --to;
  const char* now = s.new_bytes.data();
  const char* was = s.old_bytes.data();
  while (to > from && to <= s.old_bytes.size()) {
    size_t block = std::min(COMPARED_BLOCK, to - from);
    if (!same_block(now + to - block, was + to - block, block)) break;
    to -= block;
  }
  while (to > from && s.new_bytes[to - 1] == old_byte(s, to - 1)) --to;
  return to;
}

// How far the writes reach: from the first byte of any to one past the last.
void written_span(const OpenFile& f, int64_t& from, int64_t& to) {
  bool any = false;
  for (const OpenFile::Call& c : f.calls) {
    if (c.access != Access::write || c.size == 0) continue;
    int64_t end = c.offset + static_cast<int64_t>(c.size);
    if (!any || c.offset < from) from = c.offset;
    if (!any || end > to) to = end;
    any = true;
  }
  if (!any) from = to = 0;
}

}  // namespace

void say_part_written(DiskFailure& e, const OpenFile::Store& s) {
  if (e.reason.find(PART_WRITTEN) == std::string::npos) e.reason += part_written_words(s);
}

// Others held off from the open file until it goes, where the host can.
struct OthersHeldOff {
  DriveFile& file;
  explicit OthersHeldOff(DriveFile& f) : file(f) { file.hold_off_others(); }
  ~OthersHeldOff() { file.let_others_in(); }
};

// Whether the file holds, from `from` to `to`, what the store found there, and a short file's
// extension as the store wrote it. Read just before the write, into room made before, so that
// what another program wrote since the compare with the load is found, not written over.
DiskFailure still_as_found(OpenFile& f, size_t from, size_t to) {
  const OpenFile::Store& s = f.store;
  std::string now(to - from, '\0');
  size_t got = 0;
  if (DriveError e = read_at(*f.file, from, now.data(), now.size(), &got))
    return failure(Access::write, e);
  size_t old_end = std::clamp(s.old_bytes.size(), from, to);
  if (got < old_end - from ||
      (old_end > from && now.compare(0, old_end - from, s.old_bytes, from, old_end - from) != 0))
    return changed_by_another(f);
  // The extension's zeros: another program's write there, or a write of the store's that was
  // lost.
  for (size_t i = old_end; i < to; ++i)
    if (i - from >= got || now[i - from] != '\0')
      return DiskFailure{Access::write, READ_BACK_DIFFERS};
  return {};
}

// DOS kept a handle's writes in its buffers until the close; so does this: the file is
// compared with the last load, then changed where the writes change it, with the least that
// can be cut in half: a short file lengthened with zeros first (it still loads as the old
// record), then one write of the bytes from the first that changes to the last. A kill at any
// moment leaves the old record or the new. That write carries the unchanged bytes between the
// fields too: each is read and compared again just before it, and other programs are held off
// from the compare to the write where the host can, so that it writes them as they are.
DiskFailure apply_writes(OpenFile& f) {
  if (!f.write_refused.empty()) return DiskFailure{Access::write, f.write_refused};
  if (DriveError e = f.file->writable()) return failure(Access::write, e);
  int64_t from = 0, to = 0;
  written_span(f, from, to);
  begin_writing(f);
  // Another program that writes the file (an emulator) would write over the store.
  if (std::string held = held_for_writing(f.identity); !held.empty())
    return DiskFailure{Access::write, held};
  OthersHeldOff held_off(*f.file);
  OpenFile::Store& s = f.store;
  s = OpenFile::Store{};
  auto found = sys().drive_b.loads_seen.find(seen_key(f));
  size_t seen_size = found == sys().drive_b.loads_seen.end() ? 0 : found->second.bytes.size();
  size_t want = std::max(seen_size, static_cast<size_t>(to)) + 1;
  if (DriveError e = read_at(*f.file, 0, want, s.old_bytes)) return failure(Access::write, e);
  s.old_to_end = s.old_bytes.size() < want;
  if (found != sys().drive_b.loads_seen.end() && !holds(s.old_bytes, found->second))
    return changed_by_another(f);
  s.new_bytes = s.old_bytes.substr(0, static_cast<size_t>(to));
  s.new_bytes.resize(static_cast<size_t>(to), '\0');
  for (const OpenFile::Call& c : f.calls)
    if (c.access == Access::write)
      s.new_bytes.replace(static_cast<size_t>(c.offset), c.size, static_cast<const char*>(c.buffer),
                          c.size);
  size_t first = first_change(s, static_cast<size_t>(from), static_cast<size_t>(to));
  size_t last = last_change(s, first, static_cast<size_t>(to));
  s.from = static_cast<int64_t>(first);
  s.to = static_cast<int64_t>(last);
  if (s.old_bytes.size() < static_cast<size_t>(to)) {
    // Written, not a hole left by a new length: a full disk shows here, before a field changes.
    s.touched = s.extended = true;
    s.extended_to = static_cast<size_t>(to);
    const std::string zeros(static_cast<size_t>(to) - s.old_bytes.size(), '\0');
    if (DriveError e = write_at(*f.file, s.old_bytes.size(), zeros.data(), zeros.size()))
      return failure(Access::write, e);
  }
  if (s.from < s.to) {
    if (DiskFailure e = still_as_found(f, first, last)) return e;
    s.touched = true;
    if (DriveError e = write_at(*f.file, first, s.new_bytes.data() + first, last - first))
      return failure(Access::write, e);
  }
  return {};
}

// A store counts as done once it is on the disk and reads back the same. The read back comes
// from the system's cache: it catches another writer and a write that was lost, not the media.
DiskFailure check_written(OpenFile& f) {
  const OpenFile::Store& s = f.store;
  if (!s.touched) return {};
  if (DriveError e = f.file->sync()) return failure(Access::write, e);
  // What it wrote: the changed bytes, and a short file's extension.
  size_t from = static_cast<size_t>(s.from), to = static_cast<size_t>(s.to);
  if (s.extended) {
    from = std::min(from, s.old_bytes.size());
    to = s.new_bytes.size();
  }
  std::string back;
  if (DriveError e = read_at(*f.file, from, to - from, back)) return failure(Access::write, e);
  if (back.compare(0, std::string::npos, s.new_bytes, from, to - from) == 0) return {};
  if (back.size() < to - from) return DiskFailure{Access::write, READ_BACK_DIFFERS};
  // Only what it changed counts: a byte between the fields, written as it was, is another
  // program's to change once the write is done, and one lost changed nothing.
  for (size_t i = from; i < to; ++i)
    if (back[i - from] != s.new_bytes[i] && s.new_bytes[i] != old_byte(s, i))
      return DiskFailure{Access::write, READ_BACK_DIFFERS};
  return {};
}

// Puts back what the store changed: each byte it changed that still holds what it wrote gets
// its old value again, and a short file's extension is cut off while it still holds only the
// store's bytes; a byte that holds anything else is another program's, or a write that was
// lost, and stays. On the file the store wrote only, opened again if need be. Nothing, when
// the file is as it was again, whatever failed on the way; the save part-written, with what
// was left in the store's record, while some of it may still be the store's; otherwise, the
// store all put back, that another program changed the file.
DiskFailure put_back(OpenFile& f) {
  OpenFile::Store& s = f.store;
  if (!s.touched) return {};
  begin_writing(f);
  std::unique_ptr<DriveFile> reopened;
  DiskFailure problem, theirs;
  if (!f.file) {
    if (DriveError e = drive_b().open(f.shown_name, OpenMode::read_write, &reopened))
      problem = failure(Access::write, e);
  } else if (!f.write_refused.empty()) {
    // Opened again for reading only (the file became read-only meanwhile).
    problem = DiskFailure{Access::write, f.write_refused};
  }
  DriveFile* file = reopened ? reopened.get() : f.file.get();
  if (!problem && (reopened || s.part_written)) {
    // Not the store's own file, still locked: it may be another by now.
    FileIdentity id;
    if (reopened) {
      if (DriveError e = reopened->lock()) problem = failure(Access::write, e);
    }
    if (!problem) {
      if (DriveError e = file->identity(&id)) problem = failure(Access::write, e);
    }
    if (!problem && !(id == f.identity)) {
      problem = changed_by_another(f);  // another file now: the store's is out of reach
      s.left_from = s.left_to = 0;
    }
  }
  const size_t span = std::max(s.old_bytes.size(), s.new_bytes.size());
  std::string now;
  if (DriveError e; !problem && (e = read_at(*file, 0, span + 1, now))) {
    problem = failure(Access::write, e);
    s.left_from = s.left_to = 0;  // not known
  }
  if (!problem) {
    DiskFailure failed;  // the first write that failed; the file is judged all the same
    bool wrote = false, cut = false;
    auto mine = [&](size_t at) {
      return at < now.size() && at < s.old_bytes.size() && now[at] == s.new_bytes[at] &&
             s.new_bytes[at] != s.old_bytes[at];
    };
    for (size_t i = static_cast<size_t>(s.from); i < static_cast<size_t>(s.to);) {
      if (!mine(i)) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < static_cast<size_t>(s.to) && mine(end)) ++end;
      wrote = true;
      if (DriveError e = write_at(*file, i, s.old_bytes.data() + i, end - i); e && !failed)
        failed = failure(Access::write, e);
      i = end;
    }
    // The old length set again even where the file shows it: an image may still hold clusters
    // of the extension in its chain. The first put back finds the extension as far as the
    // store's writes got; a later one at the length the last left, or another program has
    // changed it since, and what lies past the old length is theirs, zeros or not.
    const size_t old_size = s.old_bytes.size();
    bool as_left = s.extension_seen ? now.size() == s.extended_to || now.size() == old_size
                                    : now.size() >= old_size && now.size() <= s.extended_to;
    if (s.extended && as_left) {
      bool only_mine = true;
      for (size_t i = s.old_bytes.size(); i < now.size() && only_mine; ++i)
        only_mine = now[i] == s.new_bytes[i] || now[i] == '\0';
      if (only_mine) {
        wrote = true;
        if (DriveError e = file->set_size(s.old_bytes.size())) {
          if (!failed) failed = failure(Access::write, e);
        } else {
          cut = true;
        }
      }
    }
    DriveError unsynced;
    if (wrote && (unsynced = file->sync()) && !failed) failed = failure(Access::write, unsynced);
    // Once the cut is on the disk, bytes past the old length are another program's: a Retry
    // leaves them.
    if (cut && !unsynced) s.extended = false;
    // The length this leaves, as far as it knows: where a cut left the file, synced or not, and
    // nothing of the store's past the old length once another program has changed that.
    size_t left = cut || !as_left ? old_size : std::max(now.size(), old_size);
    // Read back as a store is: a write that was lost must not pass for a save put back.
    std::string after;
    if (DriveError e = read_at(*file, 0, span + 1, after)) {
      problem = failed ? failed : failure(Access::write, e);
      s.left_from = s.left_to = 0;
    } else {
      if (as_left) left = std::max(after.size(), old_size);
      // Left is what still holds the store's: a byte it changed that holds what it wrote, and
      // an extension it could not cut. A byte it never changed, or one another program wrote
      // over, is theirs and leaves nothing of the store's.
      size_t first = 0, last = 0;
      auto note = [&](size_t i) {
        if (first == last) first = i;
        last = i + 1;
      };
      size_t changed_end = std::min({old_size, after.size(), static_cast<size_t>(s.to)});
      for (size_t i = static_cast<size_t>(s.from); i < changed_end; ++i)
        if (after[i] == s.new_bytes[i] && s.new_bytes[i] != s.old_bytes[i]) note(i);
      if (s.extended && as_left && !cut)
        for (size_t i = old_size; i < after.size(); ++i)
          if (after[i] == '\0' || (i < s.new_bytes.size() && after[i] == s.new_bytes[i])) note(i);
      size_t end = s.old_to_end ? std::max(after.size(), s.old_bytes.size()) : s.old_bytes.size();
      bool as_it_was = true;
      for (size_t i = 0; i < end && as_it_was; ++i)
        as_it_was = i < after.size() && i < s.old_bytes.size() && after[i] == s.old_bytes[i];
      s.left_from = static_cast<int64_t>(first);
      s.left_to = static_cast<int64_t>(last);
      if (first < last) {
        problem = failed ? failed : changed_by_another(f);
      } else if (!as_it_was && !failed) {
        theirs = changed_by_another(f);
      }
      // What the put back wrote may not all be on the disk: it counts only once it is.
      if (!problem && failed) problem = failed;
    }
    s.extended_to = std::min(s.extended_to, left);
    s.extension_seen = true;
  }
  close_quietly(reopened);
  if (!problem) s.touched = false;
  s.part_written = static_cast<bool>(problem);
  return problem ? problem : theirs;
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

}  // namespace dos
