// Drive B in DOS's terms: the drive interface (platform/host/drive.h), the drive that stands
// for B, and whole reads and writes over a drive's calls, which may each move fewer bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// Closes a file whatever failed before, so that nothing is held while the user decides.
void close_quietly(std::unique_ptr<DriveFile>& file);
// Reads from `offset` until `size` bytes or the end of the file: into a buffer, where a failure
// may leave part of them, or onto the end of a string, which a failure leaves as it was.
DriveError read_at(DriveFile& file, uint64_t offset, char* into, size_t size, size_t* got);
DriveError read_at(DriveFile& file, uint64_t offset, size_t size, std::string& into);
DriveError write_at(DriveFile& file, uint64_t offset, const char* data, size_t size);

}  // namespace dos
