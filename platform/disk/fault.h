// What can go wrong inside a disk image, in the words drive B's error line uses.
#pragma once

#include <string>

namespace disk {

struct Fault {
  enum class Kind {
    none,
    image_file,      // a call of the image file failed: drive B holds that file's own error
    write_protect,   // the image's own flag, or an image file that cannot be written
    missing_sector,  // a sector the image does not hold, or holds unreadable
    disk_full,
    root_full,
    chain_loop,      // a cluster met twice in one chain
    chain_outside,   // a chain that runs into a free, bad or out-of-volume cluster
    chain_short,     // a chain that ends before the file does
    not_a_file,      // the name belongs to a directory
    ambiguous,       // two entries match the name: `detail` lists them
    differs,         // what was written does not read back the same
    damaged,         // not as fsck.fat would leave it: `detail` says where, for tests
    other_writer,    // another program changed what a store was about to write
    refused,         // not a disk this program reads: `detail` says why
    no_such_file,    // no entry of that name, or a name no entry can have
    file_gone,       // the open file's entry is no longer there
    exists,          // a create found the name taken
    read_only_file,  // the entry's read-only attribute
    no_volume,       // the file's volume could not be mounted again
    plan_outdated,   // a plan made before another was carried out
  };
  Kind kind = Kind::none;
  std::string detail;

  explicit operator bool() const { return kind != Kind::none; }
  static Fault of(Kind kind, std::string detail = "") { return Fault{kind, std::move(detail)}; }
  static Fault refused(std::string why) { return of(Kind::refused, std::move(why)); }
};

// The reason as the disk-error line shows it, short enough to fit beside the file's name.
std::string describe(const Fault& fault);

}  // namespace disk
