// The POSIX host calls that set the terminal up; tests put failing ones in their place.
#pragma once

#include <signal.h>
#include <termios.h>

namespace host {

struct TerminalCalls {
  int (*get_attributes)(int fd, struct termios* settings);
  int (*set_attributes)(int fd, int when, const struct termios* settings);
  int (*set_action)(int sig, const struct sigaction* action, struct sigaction* old);
};
TerminalCalls& terminal_calls();

}  // namespace host
