// Failures of the Windows host calls: what each Windows code means to the layers above, and
// the system's own words for it.
#pragma once

#include <windows.h>

#include "platform/host/drive.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L  // Windows 8's, missing from older headers
#endif

namespace host {

// The error number that stands for a Windows code, for the C library's words and the output's
// errors: ENOENT, EACCES, EPIPE, ... or EIO.
int errno_of(DWORD code);

// A drive's failure: the code's fault, and its words, the system's text for the code itself
// (IN_USE for a file another program holds).
DriveError drive_error(DWORD code);

}  // namespace host
