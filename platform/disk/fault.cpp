/*
 * Turns a fault's kind into the words a user reads, taking them from fixed text, the fault's own
 * detail or the C library's errno messages.
 */
#include "platform/disk/fault.h"

#include <cerrno>
#include <cstring>

namespace disk {

std::string describe(const Fault& fault) {
  using Kind = Fault::Kind;
  // With no default case, a compiler that checks enum switches can warn when a new kind lacks its
  // text here.
  switch (fault.kind) {
    case Kind::none:
      return "";
    case Kind::image_file:
      return fault.detail;
    case Kind::write_protect:
      return "Write protect";
    case Kind::missing_sector:
      return "Sector not found";
    case Kind::disk_full:
      return std::strerror(ENOSPC);  // as for a full disk under a directory
    case Kind::root_full:
      return "the root directory is full";
    case Kind::chain_loop:
      return "its cluster chain loops";
    case Kind::chain_outside:
      return "its cluster chain leaves the volume";
    case Kind::chain_short:
      return "its cluster chain ends too soon";
    case Kind::not_a_file:
      return "not a regular file";
    case Kind::ambiguous:
      // The detail completes the sentence: "A, B" gives "two files match A, B".
      return "two files match " + fault.detail;
    case Kind::differs:
      return "the data read back differs";
    case Kind::damaged:
      // The detail is dropped here, so code that needs the place must read it from the fault.
      return "the disk is damaged: mend it with a disk tool";
    case Kind::other_writer:
      return "another program wrote to the disk meanwhile";
    case Kind::refused:
      return fault.detail;
    case Kind::no_such_file:
    case Kind::file_gone:
      // Both kinds read the same, so tell them apart by kind, not by text.
      return std::strerror(ENOENT);
    case Kind::exists:
      return std::strerror(EEXIST);
    case Kind::read_only_file:
      return std::strerror(EACCES);
    case Kind::no_volume:
      return std::strerror(EIO);
    case Kind::plan_outdated:
      return "the disk changed since the store was planned";
  }
  // Reached only by a value outside the enumerators; without it the function would run off its
  // end, which is undefined.
  return "";
}

}  // namespace disk
