// Names from the command line as they may be shown on a terminal.
#pragma once

#include <string>

namespace dos {

// The name as typed, with control bytes and bytes that are not UTF-8 written as \xNN, so that
// none of them acts on the terminal. A backslash stays as it is: a Windows path must read as
// the player typed it.
std::string printable(const char* name);

}  // namespace dos
