// Drive B's open files: each handle's journal and what its store did.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drive.h"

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

enum class Access { read, write };

// Why a call on drive B failed, as the disk-error line tells it.
struct DiskFailure {
  Access access = Access::read;
  std::string reason;  // empty when nothing failed
  bool named = true;   // the line names the file before the reason; false when the reason does
  explicit operator bool() const { return !reason.empty(); }
};

// One handle's file and every call made on it since the open, so that Retry can run them all
// again from the open, a store can be read back before it counts as done, and a store that
// fails part-way can be put back.
struct OpenFile {
  struct Call {
    Access access;
    void* buffer;
    unsigned size;
    int64_t offset = 0;  // where it ran
    int result = 0;      // bytes moved
    std::string before;  // a read's buffer as it was before the call first ran
  };
  std::string dos_path;             // as the utility named it
  std::string shown_name;           // its name on drive B, for the error line
  std::unique_ptr<DriveFile> file;  // the file open on the drive, or none
  DiskFailure open_failure;         // why the open failed, when there is no file
  std::string write_refused;        // why writing is refused, when opened for reading only
  bool created = false;             // this handle created the file: its name is synced at close
  FileIdentity identity;            // which file it is, so that putting back never writes another
  std::vector<Call> calls;  // a write is only noted here; the close applies them all at once
  size_t done = 0;          // calls run on the present file
  LoadSeen seen;            // what the reads on the present file got
  bool writing = false;     // signals are held off
  // What the writes did to the file at the close, kept until the store is done, so that a
  // store that fails is put back: only the bytes it changed, and only where they still hold
  // what it wrote.
  struct Store {
    bool touched = false;       // some byte of the file may hold the store's
    bool part_written = false;  // putting it back failed: some of the store's may be left
    std::string old_bytes;      // the file from offset 0, as far as the writes reach and more
    bool old_to_end = false;    // old_bytes is the whole old file
    std::string new_bytes;      // the file from offset 0 to the writes' end, as they leave it
    int64_t from = 0, to = 0;   // the bytes that change, written in one call
    bool extended = false;      // a short file lengthened with zeros to new_bytes.size() first
    // How far the extension may still reach: the store's writes, or the length the last put
    // back left; past that, bytes are another program's, zeros or not.
    size_t extended_to = 0;
    bool extension_seen = false;         // a put back has left the file at extended_to
    int64_t left_from = 0, left_to = 0;  // what a put back could not put back, when known
  };
  Store store;
  bool part_written() const { return store.part_written; }
};

}  // namespace dos
