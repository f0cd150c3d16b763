// A drive around another, for tests: each call is counted by its kind, and may fail or be done
// otherwise, so that faults are put in at the drive interface whatever drive is under it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/drive.h"

enum CallKind { OPEN, LOCK, INFO, READ, WRITE, SYNC, CLOSE, LIST, NAMES, KINDS };
inline const char* const KIND_NAMES[KINDS] = {"open", "lock",  "info", "read", "write",
                                              "sync", "close", "list", "names"};

struct FaultDrive : host::Drive {
  using Error = host::DriveError;
  using File = host::DriveFile;

  int calls_of[KINDS] = {};
  // Before each call: a failure to give in its place, or none to let it through. The call is
  // already counted.
  std::function<Error(CallKind)> before;
  // In place of the file's reads and writes when set; `file` is the one under.
  std::function<Error(File& file, uint64_t at, char* buffer, size_t size, size_t* got)> read;
  std::function<Error(File& file, uint64_t at, const char* data, size_t size, size_t* done)> write;
  // After a close that went through, which may still report an error.
  std::function<Error()> after_close;

  Error list(std::vector<std::string>* names) override;
  Error look(const std::string& name, host::Look* what) override;
  Error open(const std::string& name, host::OpenMode mode,
             std::unique_ptr<host::DriveFile>* out) override;
  Error sync_directory() override;

  host::Drive* inner = nullptr;
  Error call(CallKind kind);
};

// The one put around drive B's folder: from here on its calls are counted from 0 and go through
// it, with nothing failing.
FaultDrive& around_the_folder();
// The one around the folder, as the test has set it.
FaultDrive& the_folder();
// The error a failed call gives: an I/O error, in the host's words.
host::DriveError io_error();
