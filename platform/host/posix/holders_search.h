// The search for other processes that write a file, as each system gives it: the Linux and the
// macOS file define it; holders.cpp orders what it finds.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/host/holders.h"

namespace host {

// Every other process this user may see that holds the file of this device and inode open for
// writing, in any order.
std::vector<Holder> processes_writing(dev_t device, ino_t inode);

// A command name as the disk-error line may show it: nothing in it may be taken for a control
// sequence.
std::string printable_name(const char* name, size_t size);

}  // namespace host
