// Drive B's names: a host directory whose file names match without regard to case, as on DOS,
// or the root directory of the volume inside a floppy image. DOS and its disk tools write names
// in capitals, so CNTL.SV is the file cntl.sv; but with both there, either may be the stale
// copy, and neither is opened.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/drive_b.h"
#include "platform/dos/holders.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/system.h"

namespace dos {

namespace {

// The host's path of a file in drive B's folder, for the system to name who holds it.
std::string save_path(const std::string& name) {
  const std::string& dir = sys().drive_b.path;
  if (!dir.empty() &&
      (dir.back() == host::PATH_SEPARATOR || dir.back() == '/' || dir.back() == ':'))
    return dir + name;
  return dir + host::PATH_SEPARATOR + name;
}

// The name in the folder, and what it is: the names listed and matched, or, where the folder
// cannot be listed, the exact name only.
DriveError find_in_folder(Drive& drive, const std::string& wanted, NameFound* found) {
  std::vector<std::string> names;
  if (DriveError listing = drive.list(&names); !listing) {
    found->matches = matching(names, wanted);
  } else if (Look what; !drive.look(wanted, &what) && what != Look::missing) {
    found->matches = {wanted};  // a directory that cannot be listed: the exact name only
  } else {
    return listing;
  }
  found->name = found->matches.size() == 1 ? found->matches[0] : wanted;
  if (found->matches.size() > 1) {
    found->looked = true;
    return {};
  }
  found->matches.clear();
  if (DriveError e = drive.look(found->name, &found->what)) return e;
  found->looked = true;
  return {};
}

// A file that vanishes between the listing and the open, or one that appears before the
// create, was renamed or replaced meanwhile: it is looked for again, once, rather than opened
// or made beside whatever took its place.
DriveError open_in_folder(Drive& drive, const std::string& wanted, NameFound* found,
                          std::unique_ptr<DriveFile>* out) {
  for (int look = 0;; ++look) {
    *found = NameFound{};
    if (DriveError e = find_in_folder(drive, wanted, found)) return e;
    if (!found->matches.empty()) return {};
    if (found->what == Look::missing) {
      DriveError e = drive.open(found->name, OpenMode::create, out);
      if (e.fault == DriveFault::exists && look == 0) continue;
      found->created = !e;
      return e;
    }
    if (found->what != Look::regular) return {};
    DriveError e = drive.open(found->name, OpenMode::read_write, out);
    if (e.fault == DriveFault::missing && look == 0) continue;
    if (host::refuses_writing(e) || shared_for_reading_only(e)) {
      // A save that cannot be written can still be shown; a store reports why it cannot. One
      // that an emulator holds and shares for reading (Windows) is shown too.
      found->write_refused =
          host::refuses_writing(e) ? e.words : held_from_writing(save_path(found->name));
      e = drive.open(found->name, OpenMode::read_only, out);
    }
    return e;
  }
}

}  // namespace

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::vector<std::string> matching(const std::vector<std::string>& names,
                                  const std::string& wanted) {
  std::vector<std::string> matches;
  const std::string key = lower(wanted);
  for (const std::string& n : names)
    if (lower(n) == key) matches.push_back(n);
  std::sort(matches.begin(), matches.end());
  return matches;
}

DriveError open_by_name(const std::string& name, NameFound* found,
                        std::unique_ptr<DriveFile>* out) {
  if (sys().drive_b.is_image) return open_in_image(name, found, out);
  return open_in_folder(drive_b(), name, found, out);
}

DiskFailure check_regular(Look what) {
  if (what == Look::directory) return failure(Access::read, DriveFault::is_folder);
  if (what != Look::regular) return DiskFailure{Access::read, NOT_REGULAR};
  return {};
}

}  // namespace dos
