/*
 * Asks the system's `writers_of` hook anew at each call and joins the answers into one phrase.
 */
#include "platform/dos/holders.h"

#include "platform/dos/system.h"

namespace dos {

std::string held_for_writing(const FileIdentity& file) {
  std::vector<host::Holder> writers = sys().drive_b.writers_of(file);
  // `FileInImage::create` refuses on any text at all, so no writers must give an empty string.
  if (writers.empty()) return "";
  std::string words = "in use by ";
  for (size_t i = 0; i < writers.size(); ++i)
    words += (i == 0 ? "" : ", ") + writers[i].name + " (process " +
             std::to_string(writers[i].pid) + ")";
  return words + "; eject the disk there first";
}

}  // namespace dos
