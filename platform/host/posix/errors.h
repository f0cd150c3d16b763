// Failures of the POSIX host calls as the drive tells them: each errno's fault, with the C
// library's words.
#pragma once

#include "platform/host/drive.h"

namespace host {

DriveFault fault_of(int error);
// A host call that failed with `error`, worded by the C library.
DriveError drive_error(int error);

}  // namespace host
