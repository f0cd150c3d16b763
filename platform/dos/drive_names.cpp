// Drive B's names: a host directory whose file names match without regard to case, as on DOS,
// or the root directory of the volume inside a floppy image.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/drive_b.h"
#include "platform/dos/system.h"

namespace dos {

namespace {

constexpr const char* DANGLING_LINK = "a link to a missing file";

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string seen_key(const OpenFile& f) { return lower(f.dos_path); }

// Finds the host file of a DOS path on drive B ("b:name"). DOS and its disk tools write names
// in capitals, so CNTL.SV is the file cntl.sv; but with both there, either may be the stale copy.
// Sets `exists` and, for a file that exists, what it is.
DiskFailure find_file(OpenFile& f, bool& exists, struct stat& st) {
  const std::string& p = f.dos_path;
  f.shown_name = p.size() > 2 ? p.substr(2) : p;
  if (p.size() < 3 || (p[0] != 'b' && p[0] != 'B') || p[1] != ':' ||
      f.shown_name.find_first_of("/\\") != std::string::npos)
    return failure(Access::read, ENODEV);
  const std::string& dir = sys().drive_b.path;
  const FileCalls& calls = drive();
  std::vector<std::string> names, matches;
  if (calls.list_names(dir.c_str(), &names) == 0) {
    for (const std::string& n : names)
      if (lower(n) == lower(f.shown_name)) matches.push_back(n);
  } else if (int error = errno;
             calls.lstat((dir + host::PATH_SEPARATOR + f.shown_name).c_str(), &st) == 0) {
    matches.push_back(f.shown_name);  // a directory that cannot be listed: the exact name only
  } else {
    return failure(Access::read, error);
  }
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    std::string reason = "two files match " + f.shown_name + ":";
    for (size_t i = 0; i < matches.size(); ++i) reason += (i == 0 ? " " : ", ") + matches[i];
    return DiskFailure{Access::read, reason, false};
  }
  if (!matches.empty()) f.shown_name = matches[0];
  f.host_path = dir + host::PATH_SEPARATOR + f.shown_name;
  exists = false;
  if (calls.lstat(f.host_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failure(Access::read, errno);
  }
  if (S_ISLNK(st.st_mode) && calls.stat(f.host_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return DiskFailure{Access::read, DANGLING_LINK};
    return failure(Access::read, errno);
  }
  exists = true;
  return {};
}

// Only a regular file is a save: a FIFO would hang every read and a device is no disk.
DiskFailure check_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return failure(Access::read, EISDIR);
  if (!S_ISREG(st.st_mode)) return DiskFailure{Access::read, NOT_REGULAR};
  return {};
}

}  // namespace dos
