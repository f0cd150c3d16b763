// Drive B's names: a host directory whose file names match without regard to case, as on DOS,
// or the root directory of the volume inside a floppy image.

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/drive_b.h"
#include "platform/host/messages.h"
#include "platform/host/process.h"

namespace dos {

namespace {

constexpr const char* DANGLING_LINK = "a link to a missing file";

}  // namespace

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Finds the file of a DOS path on drive B ("b:name"). DOS and its disk tools write names in
// capitals, so CNTL.SV is the file cntl.sv; but with both there, either may be the stale copy.
// Sets `exists` and, for a file that exists, what it is.
DiskFailure find_file(const std::string& p, std::string& shown_name, bool& exists, Look& what) {
  shown_name = p.size() > 2 ? p.substr(2) : p;
  if (p.size() < 3 || (p[0] != 'b' && p[0] != 'B') || p[1] != ':' ||
      shown_name.find_first_of("/\\") != std::string::npos)
    return DiskFailure{Access::read, host::error_text(ENODEV)};
  Drive& drive = drive_b();
  std::vector<std::string> names, matches;
  if (DriveError listing = drive.list(&names); !listing) {
    const std::string wanted = lower(shown_name);
    for (const std::string& n : names)
      if (lower(n) == wanted) matches.push_back(n);
  } else if (!drive.look(shown_name, &what) && what != Look::missing) {
    matches.push_back(shown_name);  // a directory that cannot be listed: the exact name only
  } else {
    return failure(Access::read, listing);
  }
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    std::string list;
    for (size_t i = 0; i < matches.size(); ++i) list += (i == 0 ? " " : ", ") + matches[i];
    return DiskFailure{Access::read,
                       host::fill(host::tr("two files match %s:%s"), {shown_name, list}), false};
  }
  if (!matches.empty()) shown_name = matches[0];
  exists = false;
  if (DriveError e = drive.look(shown_name, &what)) return failure(Access::read, e);
  if (what == Look::missing) return {};
  if (what == Look::dangling_link) return DiskFailure{Access::read, DANGLING_LINK};
  exists = true;
  return {};
}

DiskFailure check_regular(Look what) {
  if (what == Look::directory) return failure(Access::read, DriveFault::is_folder);
  if (what != Look::regular) return DiskFailure{Access::read, NOT_REGULAR};
  return {};
}

}  // namespace dos
