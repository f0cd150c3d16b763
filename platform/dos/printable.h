// Names from the command line as they may be shown on a terminal.
#pragma once

#include <string>

namespace dos {

// The name as typed, with control bytes and bytes that are not UTF-8 written as \xNN, so that
// none of them acts on the terminal. A backslash stays as it is: a Windows path must read as
// the player typed it.
std::string printable(const char* name);

// A line for standard error, ended with its line feed: broken at blanks so that its words fit
// 79 columns, the width of the terminal the screen needs less the last column. A quoted name
// ('...') is never broken, and may make its line longer.
std::string fit_line(const std::string& line);
// Writes the line so fitted to standard error, in the user's character set.
void say_line(const std::string& line);

// A UTF-8 line for the PC-98 console, in Shift JIS; a character it lacks is a '?'.
std::string in_shift_jis(const std::string& utf8);

}  // namespace dos
