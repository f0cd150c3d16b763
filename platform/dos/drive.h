// Drive B in DOS's terms: the drive interface (platform/host/drive.h), the drive that stands
// for B, and whole reads and writes over a drive's calls, which may each move fewer bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/drive.h"

namespace dos {

using host::Drive;
using host::DriveError;
using host::DriveFault;
using host::DriveFile;
using host::FileIdentity;
using host::Look;
using host::OpenMode;

// Drive B as it stands: the folder or the image that sys().drive_b names.
Drive& drive_b();

// What a DOS name found on drive B, matched without regard to case as DOS matches it.
struct NameFound {
  bool looked = false;  // the drive could be read: a failure before that is the drive's own
  std::vector<std::string> matches;  // every name that matches, when more than one does
  std::string name;                  // the one that matches, as the drive holds it
  Look what = Look::missing;
  bool created = false;       // the file was missing, and the open made it
  std::string write_refused;  // why writing is refused, when opened for reading only
};
// Finds the file a DOS name means on drive B and opens it in one call, so that an image is
// opened and read once: a file that is there for reading and writing (for reading only where
// writing is refused), a missing one created. Nothing is opened for two names that match, nor
// for a name that is no regular file.
DriveError open_by_name(const std::string& name, NameFound* found, std::unique_ptr<DriveFile>* out);
// The names of `names` that match `wanted`, sorted.
std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& wanted);

// Closes a file whatever failed before, so that nothing is held while the user decides.
void close_quietly(std::unique_ptr<DriveFile>& file);
// Reads from `offset` until `size` bytes or the end of the file: into a buffer, where a failure
// may leave part of them, or onto the end of a string, which a failure leaves as it was.
DriveError read_at(DriveFile& file, uint64_t offset, char* into, size_t size, size_t* got);
DriveError read_at(DriveFile& file, uint64_t offset, size_t size, std::string& into);
DriveError write_at(DriveFile& file, uint64_t offset, const char* data, size_t size);

}  // namespace dos
