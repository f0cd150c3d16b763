// Which other processes hold a file open for writing. An emulator that keeps a disk image
// inserted writes its own copy of the disk back over whatever was stored meanwhile, and takes no
// lock that would show it.
#pragma once

#include <string>
#include <vector>

#include "platform/host/drive.h"

namespace host {

struct Holder {
  long pid;
  std::string name;  // the process's command name, in printable ASCII
};

// The other processes that hold the file of this identity open for writing or for
// reading and writing, by pid. Only processes whose open files the host lets this user see
// (on Linux and macOS, the user's own) are looked at; the rest are passed over, never guessed
// at. This process is never one. Windows has nothing to find: its sharing mode already refuses
// a file another program has open for writing.
std::vector<Holder> writers_of(const FileIdentity& file);

// The programs that hold the file at `path` so that it cannot be opened for writing (Windows's
// sharing mode), where the system tells them (the Restart Manager); none where it does not.
// Elsewhere no open is refused so: none.
std::vector<Holder> sharers_of(const std::string& path);

}  // namespace host
