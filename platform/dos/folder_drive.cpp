// Drive B as a folder of the host, or the folder that holds its image: the host's own drive for
// it (sys().drive_b.open_folder), made once for each folder.
#include "platform/dos/drive_b.h"
#include "platform/dos/system.h"

namespace dos {

namespace {

Drive& around(Drive& folder) {
  return sys().drive_b.around_folder ? sys().drive_b.around_folder(folder) : folder;
}

Drive& folder_at(DriveB::Folder& held, const std::string& dir) {
  if (!held.drive || held.dir != dir) {
    held.drive = sys().drive_b.open_folder(dir);
    held.dir = dir;
  }
  return around(*held.drive);
}

}  // namespace

std::pair<std::string, std::string> split_image_path() { return split_path(sys().drive_b.path); }

std::pair<std::string, std::string> split_path(const std::string& path) {
  // Windows takes either separator, and a drive's colon ends a folder too ("C:game.d88").
  size_t cut = path.find_last_of(host::PATH_SEPARATOR == '/' ? "/" : "\\/:");
  if (cut == std::string::npos) return {".", path};
  // A root keeps its separator ("/", "C:\", "\\?\C:\"); "C:" is that drive's current folder.
  bool root = cut == 0 || path[cut] == ':' || path[cut - 1] == ':';
  return {root ? path.substr(0, cut + 1) : path.substr(0, cut), path.substr(cut + 1)};
}

Drive& folder_drive() { return folder_at(sys().drive_b.folder, sys().drive_b.path); }

Drive& image_folder() { return folder_at(sys().drive_b.image_folder, split_image_path().first); }

}  // namespace dos
