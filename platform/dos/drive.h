// Drive B in DOS's terms: the drive interface (platform/host/drive.h), and the drive that stands
// for B.
#pragma once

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

}  // namespace dos
