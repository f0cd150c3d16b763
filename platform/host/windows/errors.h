// Failures of the Windows host calls, told in the POSIX words the calls above them use.
#pragma once

#include <windows.h>

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L  // Windows 8's, missing from older headers
#endif

namespace host {

// Sets errno to the error number that stands for the Windows code, and keeps the code, so that
// error_text() words it as Windows does. Returns -1, the calls' failure.
int fail(DWORD code);

}  // namespace host
