// What can go wrong inside a disk image, in the words drive B's error line uses.
#pragma once

#include <string>

namespace disk {

struct Fault {
  enum class Kind {
    none,
    system,          // a host call failed: `error` holds its errno
    write_protect,   // the image's own flag, or an image file that cannot be written
    missing_sector,  // a sector the image does not hold, or holds unreadable
    disk_full,
    root_full,
    chain_loop,     // a cluster met twice in one chain
    chain_outside,  // a chain that runs into a free, bad or out-of-volume cluster
    chain_short,    // a chain that ends before the file does
    not_a_file,     // the name belongs to a directory
    ambiguous,      // two entries match the name: `detail` lists them
    differs,        // what was written does not read back the same
    damaged,        // not as fsck.fat would leave it: `detail` says where, for tests
    other_writer,   // another program changed what a store was about to write
    refused,        // not a disk this program reads: `detail` says why
  };
  Kind kind = Kind::none;
  int error = 0;
  std::string detail;

  explicit operator bool() const { return kind != Kind::none; }
  static Fault of(Kind kind, std::string detail = "") { return Fault{kind, 0, std::move(detail)}; }
  static Fault of_errno(int error) { return Fault{Kind::system, error, ""}; }
  static Fault refused(std::string why) { return of(Kind::refused, std::move(why)); }
};

// The reason as the disk-error line shows it, short enough to fit beside the file's name.
std::string describe(const Fault& fault);

}  // namespace disk
