// What the process gets from its host besides the terminal: its arguments, its standard
// handles, the wording of errors, and the events that end it from outside.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// A host call that failed: the host's error number, for its words (error_text); 0 for none.
struct HostError {
  int error = 0;
  explicit operator bool() const { return error != 0; }
};

// The arguments after the program's name, in UTF-8 whatever the host passes.
std::vector<std::string> arguments(int argc, char** argv);

// Before anything else: standard input, output and error made safe to use as they are (a
// closed one open on the null device, so the save never takes its number; no text mode where
// the host has one), and a file-size limit made an error of the write, not a silent end.
HostError prepare_process();
bool is_terminal(int fd);
// Reads what a pipe or file on the descriptor holds: bytes read, 0 at its end, -1 on failure.
long read_input(int fd, char* buffer, size_t size);

// While held, whatever would end the process from outside (signals, the console's Ctrl-C,
// Ctrl-Break and close events) waits, so that a record on its way to the disk is never cut.
void hold_endings(bool hold);

// True when the console window was made for this process alone and closes with it (Windows,
// started from Explorer, a shortcut or a drop); a terminal, or a console the player opened, stays.
bool window_closes_at_end();
// Waits for a key on the console keyboard, whatever its modes, and leaves them as they were.
void wait_for_any_key();

// The host's own words for an error number, such as "Permission denied".
std::string error_text(int error);

}  // namespace host
