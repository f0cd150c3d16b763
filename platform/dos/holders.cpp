/*
 * Words the disk-error line from the processes that hold drive B's file, before a write or after a
 * refused open.
 */
#include "platform/dos/holders.h"

#include "platform/dos/system.h"
#include "platform/host/messages.h"

namespace dos {

namespace {

// An empty result means no holder was found; both callers test for it.
std::string in_use_by(const std::vector<host::Holder>& holders) {
  if (holders.empty()) return "";
  std::string names;
  for (size_t i = 0; i < holders.size(); ++i)
    names += (i == 0 ? "" : ", ") + host::fill(host::tr("%s (process %s)"),
                                               {holders[i].name, std::to_string(holders[i].pid)});
  return host::fill(host::tr("in use by %s; eject the disk there first"), {names});
}

}  // namespace

// An empty list lets the write go ahead, even when the file could not rule writers out.
DriveError writers_elsewhere(DriveFile& file, const FileIdentity& id) {
  if (file.written_by_no_one_else()) return {};
  std::string words = in_use_by(sys().drive_b.writers_of(id));
  return words.empty() ? DriveError{} : DriveError{DriveFault::in_use, words};
}

// Already refused, so words are needed even with nobody listed: FileInImage reads an empty `held`
// as no obstacle.
std::string held_from_writing(const std::string& path) {
  std::string words = in_use_by(host::sharers_of(path));
  return words.empty() ? host::IN_USE : words;
}

bool shared_for_reading_only(const DriveError& e) { return e.fault == DriveFault::in_use; }

}  // namespace dos
