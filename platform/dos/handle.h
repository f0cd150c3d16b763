// One DOS handle on drive B: its file, every call made on it since the open, and its store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/dos/store_plan.h"

namespace dos {

enum class Access { read, write };

// Why a call on drive B failed, as the disk-error line tells it.
struct DiskFailure {
  Access access = Access::read;
  std::string reason;  // empty when nothing failed
  bool named = true;   // the line names the file before the reason; false when the reason does
  bool part_written = false;  // the reason says the save is part-written
  explicit operator bool() const { return !reason.empty(); }
};

// A handle keeps a journal of its calls, so that Retry can run them all again from the open, a
// store can be read back before it counts as done, and a store that fails part-way can be
// undone. DOS kept a handle's writes in its buffers until the close; so does this.
class Handle {
 public:
  // Opens at once; a failure is reported by the first call that needs the file, which knows
  // whether it was for reading or writing.
  explicit Handle(std::string dos_path);
  // Each runs until it is done: a failure goes to the disk-error prompt, whose Retry runs every
  // call again from the open.
  int read(void* buffer, unsigned size);  // bytes read: fewer at the end
  int write(const void* buffer, unsigned size);
  void close();

  // What the load saw, or the file as the store left it: for the next store to compare with.
  LoadSeen seen_at_close();
  // The DOS name, in lower case: a store compares with the last load of the same name.
  std::string seen_key() const;
  bool has_writes() const;
  // Undoing a failed store failed too: some of its bytes may be left in the file.
  bool part_written() const { return store_.part_written; }
  // Closes the file and says nothing, as the end of a process does.
  void drop_file() { file_.reset(); }

 private:
  struct Call {
    Access access;
    void* buffer;
    unsigned size;
    int64_t offset = 0;  // where it ran
    int result = 0;      // bytes moved
    std::string before;  // a read's buffer as it was before the call first ran
  };
  // What the writes did to the file at the close, kept until the store is done, so that a store
  // that fails is undone: only the bytes it changed, and only where they still hold what it
  // wrote.
  struct Store {
    StorePlan plan;
    bool written = false;       // some byte of the file may hold the store's
    bool part_written = false;  // undoing it failed: some of the store's may be left
    Extension extension;
    Own own;                            // what of the file its undos found still the store's
    size_t left_from = 0, left_to = 0;  // what an undo could not undo, when known
  };

  int call(Access access, void* buffer, unsigned size);
  void run_until_done(bool closing);
  DiskFailure run_calls();
  DiskFailure perform(Call& c, int64_t offset);
  DiskFailure finish();
  void undo_attempt(DiskFailure& e);
  void hold_endings();
  void let_endings_in();
  DiskFailure changed_by_another() const;
  DiskFailure open();

  // store.cpp
  std::vector<Write> writes() const;
  DiskFailure apply_writes();
  DiskFailure still_as_found(size_t from, size_t to);
  DiskFailure check_written();
  DiskFailure undo_store();
  DiskFailure reach_stored_file(std::unique_ptr<DriveFile>& reopened);
  void add_part_written(DiskFailure& e) const;

  std::string dos_path_;             // as the utility named it
  std::string shown_name_;           // its name on drive B, for the error line
  std::unique_ptr<DriveFile> file_;  // the file open on the drive, or none
  DiskFailure open_failure_;         // why the open failed, when there is no file
  std::string write_refused_;        // why writing is refused, when opened for reading only
  bool created_ = false;             // this handle created the file: its name is synced at close
  FileIdentity identity_;            // which file it is, so that an undo never writes another
  std::vector<Call> calls_;  // a write is only noted here; the close applies them all at once
  size_t done_ = 0;          // calls run on the present file
  LoadSeen seen_;            // what the reads on the present file got
  bool endings_held_ = false;
  Store store_;
};

}  // namespace dos
