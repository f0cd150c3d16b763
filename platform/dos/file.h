// Drive B's open files and the host calls behind them.
#pragma once

#include <string>
#include <vector>

#include "platform/host/file_calls.h"

namespace dos {

// Every host call drive B makes, filled in by the host (platform/host/file_calls.h).
using FileCalls = host::FileCalls;
inline FileCalls host_file_calls() { return host::file_calls(); }

// What the last load of a file read, so that a store can tell whether another program has
// changed it since: a store must never undo a change it did not make.
struct LoadSeen {
  std::string bytes;    // from offset 0, as far as the load read
  bool to_end = false;  // the load met the end of the file: its length was bytes.size()
};

enum class Access { read, write };

// Why a call on drive B failed, as the disk-error line tells it.
struct DiskFailure {
  Access kind = Access::read;
  std::string reason;  // empty when nothing failed
  bool named = true;   // the line names the file before the reason; false when the reason does
  explicit operator bool() const { return !reason.empty(); }
};

// One handle's file and every call made on it since the open, so that Retry can run them all
// again from the open, a store can be read back before it counts as done, and a store that
// fails part-way can be put back.
struct OpenFile {
  using Kind = Access;
  struct Call {
    Kind kind;
    void* buffer;
    unsigned size;
    off_t offset = 0;    // where it ran
    int result = 0;      // bytes moved
    std::string before;  // a read's buffer as it was before the call first ran
  };
  std::string dos_path;    // as the utility named it
  std::string host_path;   // the file that stands for it
  std::string shown_name;  // its name on drive B, for the error line
  int fd = -1;
  DiskFailure open_failure;  // why the open failed, when fd < 0
  int write_error = 0;       // why writing was refused, when opened for reading only
  bool created = false;      // this handle created the file: its name is synced at the close
  dev_t device = 0;          // which file it is, so that putting back never writes another
  ino_t inode = 0;
  std::vector<Call> calls;
  size_t done = 0;       // calls run on the present fd
  LoadSeen seen;         // what the reads on the present fd got
  bool writing = false;  // signals are held off
  bool checked = false;  // compared with the last load before the first write
  // The file as it was before this handle's first write, kept until the store is done.
  bool changed = false;       // a write may have reached the file
  std::string old_bytes;      // the old bytes from offset 0, as far as the writes reach
  bool old_to_end = false;    // old_bytes is the whole old file
  off_t changed_from = 0;     // the first byte a write may have changed
  off_t reached = 0;          // one past the last byte a write may have changed
  bool part_written = false;  // putting it back failed: the file holds some of the new bytes
  // What a put back must find once the lock has been let go, so that it never writes over what
  // another program wrote meanwhile: unchecked, while the store's own descriptor holds the lock;
  // recorded, what a failed put back left (left_bytes, left_size); unknown, that could not be
  // read, so nothing is put back; stored, the store read back whole before a close that failed.
  enum class Left { unchecked, recorded, unknown, stored };
  Left left = Left::unchecked;
  std::string left_bytes;  // from offset 0 to one byte past all a put back may touch
  off_t left_size = 0;
};

}  // namespace dos
