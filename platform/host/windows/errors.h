// Failures of the Windows host calls: the error numbers that the layers above test, and the
// system's own words for the Windows codes behind them.
#pragma once

#include <windows.h>

#include "platform/host/drive.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L  // Windows 8's, missing from older headers
#endif

namespace host {

// The error number that stands for a Windows code: ENOENT, EACCES, EWOULDBLOCK, ... or EIO.
int errno_of(DWORD code);

// A drive's failure: the code's error number, and its words, the system's text for the code
// itself (IN_USE for a file another program holds).
DriveError drive_error(DWORD code);

}  // namespace host
