#include "platform/dos/holders.h"

#include <cerrno>

#include "platform/dos/system.h"

namespace dos {

namespace {

std::string in_use_by(const std::vector<host::Holder>& holders) {
  if (holders.empty()) return "";
  std::string words = "in use by ";
  for (size_t i = 0; i < holders.size(); ++i)
    words += (i == 0 ? "" : ", ") + holders[i].name + " (process " +
             std::to_string(holders[i].pid) + ")";
  return words + "; eject the disk there first";
}

}  // namespace

std::string held_for_writing(const FileIdentity& file) {
  return in_use_by(sys().drive_b.writers_of(file));
}

std::string held_from_writing(const std::string& path) {
  std::string words = in_use_by(host::sharers_of(path));
  return words.empty() ? host::IN_USE : words;
}

bool shared_for_reading_only(const DriveError& e) { return e.error == EWOULDBLOCK; }

}  // namespace dos
