// What the Windows host's two halves share: the console's handles, its output, and the lock that
// holds endings back while a record is written.
#pragma once

#include <windows.h>

#include <cstddef>

namespace host {

HANDLE handle_of(int fd);
bool is_console(HANDLE h);
// Writes UTF-8 bytes to a console; false when it fails.
bool write_console(HANDLE h, const char* data, size_t size);

// For the console's control handler, on a thread of its own: returns once no record is on its
// way to the disk, and holds every later one back, so that the process may end.
void wait_while_held();

}  // namespace host
