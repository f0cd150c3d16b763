// A handle's store: its writes applied at the close, only where they change the file and only
// over what the last load saw; read back; and, when it fails, undone byte by byte over what it
// wrote and nothing else.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/dos/drive_b.h"
#include "platform/dos/holders.h"
#include "platform/dos/system.h"
#include "platform/host/messages.h"

namespace dos {

// A store never writes over another program's change to what the last load saw; one that fails
// is undone; what could not be, because another program wrote there meanwhile or the undo
// failed too, is left, and the save is part-written.
constexpr const char* READ_BACK_DIFFERS = N_("the data read back differs");

namespace {

// Others held off from the open file until it goes, where the host can.
struct OthersHeldOff {
  DriveFile& file;
  explicit OthersHeldOff(DriveFile& f) : file(f) { file.hold_off_others(); }
  ~OthersHeldOff() { file.let_others_in(); }
};

DiskFailure read_back_differs() { return DiskFailure{Access::write, READ_BACK_DIFFERS}; }

}  // namespace

std::vector<Write> Handle::writes() const {
  std::vector<Write> all;
  for (const Call& c : calls_)
    if (c.access == Access::write)
      all.push_back(
          Write{static_cast<uint64_t>(c.offset), static_cast<const char*>(c.buffer), c.size});
  return all;
}

// Adds, once, what the line says of a save that could not be undone. The reason is put in the
// user's language first: the whole line is in no catalogue.
void Handle::add_part_written(DiskFailure& e) const {
  if (e.part_written) return;
  e.part_written = true;
  std::string words = host::tr(e.reason.c_str());
  if (store_.left_from < store_.left_to)
    words += host::fill(host::tr("; the save is part-written (bytes %s to %s left)"),
                        {std::to_string(store_.left_from), std::to_string(store_.left_to - 1)});
  else
    words += host::tr("; the save is part-written");
  e.reason = words;
}

// Whether the file holds, from `from` to `to`, what the store found there, and a short file's
// extension as the store wrote it. Read just before the write, into room made before, so that
// what another program wrote since the compare with the load is found, not written over.
DiskFailure Handle::still_as_found(size_t from, size_t to) {
  const StorePlan& p = store_.plan;
  std::string now(to - from, '\0');
  size_t got = 0;
  if (DriveError e = read_at(*file_, from, now.data(), now.size(), &got))
    return failure(Access::write, e);
  size_t old_end = std::clamp(p.old_bytes.size(), from, to);
  if (got < old_end - from ||
      (old_end > from && now.compare(0, old_end - from, p.old_bytes, from, old_end - from) != 0))
    return changed_by_another();
  // The extension's zeros: another program's write there, or a write of the store's that was
  // lost.
  for (size_t i = old_end; i < to; ++i)
    if (i - from >= got || now[i - from] != '\0') return read_back_differs();
  return {};
}

// The file is compared with the last load, then changed where the writes change it, with the
// least that can be cut in half: a short file lengthened with zeros first (it still loads as
// the old record), then one write of the bytes from the first that changes to the last. A kill
// at any moment leaves the old record or the new. That write carries the unchanged bytes
// between the fields too: each is read and compared again just before it, and other programs
// are held off from the compare to the write where the host can, so that it writes them as
// they are.
DiskFailure Handle::apply_writes() {
  if (!write_refused_.empty()) return DiskFailure{Access::write, write_refused_};
  if (DriveError e = file_->writable()) return failure(Access::write, e);
  std::vector<Write> all = writes();
  hold_endings();
  // Others held off first: where they are, none has the file open, which answers the look too.
  OthersHeldOff held_off(*file_);
  // Another program that writes the file (an emulator) would write over the store.
  if (DriveError e = writers_elsewhere(*file_, identity_)) return failure(Access::write, e);
  store_ = Store{};
  auto found = sys().drive_b.loads_seen.find(seen_key());
  const LoadSeen* seen = found == sys().drive_b.loads_seen.end() ? nullptr : &found->second;
  size_t asked = bytes_to_compare(seen == nullptr ? 0 : seen->bytes.size(), all);
  std::string old_bytes;
  if (DriveError e = read_at(*file_, 0, asked, old_bytes)) return failure(Access::write, e);
  if (seen != nullptr && !holds(old_bytes, *seen)) return changed_by_another();
  store_.plan = plan_store(std::move(old_bytes), asked, all);
  const StorePlan& p = store_.plan;
  if (p.extends()) {
    // Written, not a hole left by a new length: a full disk shows here, before a field changes.
    store_.written = true;
    store_.extension = Extension{true, p.new_bytes.size(), false};
    const std::string zeros(p.new_bytes.size() - p.old_bytes.size(), '\0');
    if (DriveError e = write_at(*file_, p.old_bytes.size(), zeros.data(), zeros.size()))
      return failure(Access::write, e);
  }
  if (p.from < p.to) {
    if (DiskFailure e = still_as_found(p.from, p.to)) return e;
    store_.written = true;
    if (DriveError e = write_at(*file_, p.from, p.new_bytes.data() + p.from, p.to - p.from))
      return failure(Access::write, e);
  }
  return {};
}

// A store counts as done once it is on the disk and reads back the same. The read back comes
// from the system's cache: it catches another writer and a write that was lost, not the media.
DiskFailure Handle::check_written() {
  if (!store_.written) return {};
  if (DriveError e = file_->sync()) return failure(Access::write, e);
  const StorePlan& p = store_.plan;
  size_t from = p.written_from(), to = p.written_to();
  std::string back;
  if (DriveError e = read_at(*file_, from, to - from, back)) return failure(Access::write, e);
  return reads_back(p, from, back) ? DiskFailure{} : read_back_differs();
}

// The file the store wrote, and no other: the handle's own while it is open and locked,
// otherwise opened and locked again and checked to be the same file.
DiskFailure Handle::reach_stored_file(std::unique_ptr<DriveFile>& reopened) {
  if (!file_) {
    if (DriveError e = drive_b().open(shown_name_, OpenMode::read_write, &reopened))
      return failure(Access::write, e);
  } else if (!write_refused_.empty()) {
    // Opened again for reading only (the file became read-only meanwhile).
    return DiskFailure{Access::write, write_refused_};
  }
  if (!reopened && !store_.part_written) return {};
  DriveFile& file = reopened ? *reopened : *file_;
  if (reopened) {
    if (DriveError e = reopened->lock()) return failure(Access::write, e);
  }
  FileIdentity id;
  if (DriveError e = file.identity(&id)) return failure(Access::write, e);
  if (!(id == identity_)) {
    store_.left_from = store_.left_to = 0;  // another file now: the store's is out of reach
    return changed_by_another();
  }
  return {};
}

// Undoes what the store changed, in three steps: the same file reached; each byte it changed
// that still holds what it wrote given its old value again, and a short file's extension cut
// off while it holds only the store's bytes (a byte that holds anything else is another
// program's, or a write that was lost, and stays); the file read back and judged. Nothing, when
// the file is as it was again, whatever failed on the way; the save part-written, with what was
// left in the store's record, while some of it may still be the store's; otherwise, the store
// all undone, that another program changed the file.
DiskFailure Handle::undo_store() {
  Store& s = store_;
  if (!s.written) return {};
  hold_endings();
  std::unique_ptr<DriveFile> reopened;
  DiskFailure problem = reach_stored_file(reopened), theirs;
  DriveFile* file = reopened ? reopened.get() : file_.get();
  const StorePlan& p = s.plan;
  const size_t span = std::max(p.old_bytes.size(), p.new_bytes.size());
  std::string now;
  if (DriveError e; !problem && (e = read_at(*file, 0, span + 1, now))) {
    problem = failure(Access::write, e);
    s.left_from = s.left_to = 0;  // not known
  }
  if (!problem) {
    // Restore: the store's bytes that are still there, and its extension.
    read_own(p, now, s.own);
    const Undo undo = plan_undo(p, s.extension, s.own);
    DiskFailure failed;  // the first write that failed; the file is judged all the same
    bool wrote = !undo.runs.empty();
    for (auto [from, to] : undo.runs)
      if (DriveError e = write_at(*file, from, p.old_bytes.data() + from, to - from); e && !failed)
        failed = failure(Access::write, e);
    // The old length set again even where the file shows it: an image may still hold clusters
    // of the extension in its chain.
    bool cut = false;
    if (undo.cut) {
      wrote = true;
      if (DriveError e = file->set_size(p.old_bytes.size())) {
        if (!failed) failed = failure(Access::write, e);
      } else {
        cut = true;
      }
    }
    DriveError unsynced;
    if (wrote && (unsynced = file->sync()) && !failed) failed = failure(Access::write, unsynced);
    // Once the cut is on the disk, bytes past the old length are another program's: a Retry
    // leaves them. A cut whose sync failed may not be (an image's is only carried out by its
    // sync): what the file still shows of the extension is the store's.
    bool extension_counts = s.extension.may_remain && undo.length_as_left && (!cut || unsynced);
    if (cut && !unsynced) s.extension.may_remain = false;
    // The length this leaves, as far as it knows: where a synced cut left the file, and nothing
    // of the store's past the old length once another program has changed that. A cut whose
    // sync failed may have left either length.
    const size_t old_size = p.old_bytes.size();
    bool cut_done = cut && !unsynced;
    size_t left = cut_done || !undo.length_as_left ? old_size : std::max(now.size(), old_size);
    // Judge: read back as a store is, so that a write that was lost never passes for a save
    // undone.
    std::string after;
    if (DriveError e = read_at(*file, 0, span + 1, after)) {
      problem = failed ? failed : failure(Access::write, e);
      s.left_from = s.left_to = 0;
    } else {
      if (undo.length_as_left) left = std::max(after.size(), old_size);
      read_own(p, after, s.own);
      Remains remains = judge_undo(p, extension_counts, s.own);
      s.left_from = remains.from;
      s.left_to = remains.to;
      if (remains.from < remains.to) {
        problem = failed ? failed : changed_by_another();
      } else if (!remains.as_it_was && !failed) {
        theirs = changed_by_another();
      }
      // What the undo wrote may not all be on the disk: it counts only once it is.
      if (!problem && failed) problem = failed;
    }
    s.extension.reaches = std::min(s.extension.reaches, left);
    s.extension.seen = true;
  }
  close_quietly(reopened);
  if (!problem) s.written = false;
  s.part_written = static_cast<bool>(problem);
  return problem ? problem : theirs;
}

}  // namespace dos
