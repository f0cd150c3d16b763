// The terminal refuses to be set up: the program says why and ends before it draws anything,
// rather than running in cooked mode. The start runs in a child process with its standard input
// and output on a pseudo-terminal and failing host calls in place of the real ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/system.h"
#include "platform/host/posix/terminal_calls.h"
#include "platform/host/terminal.h"
#include "platform/host/terminal_kind.h"

namespace {

int failing_get(int, struct termios*) {
  errno = EIO;
  return -1;
}
int failing_set(int, int, const struct termios*) {
  errno = EIO;
  return -1;
}
// The first few signals are set, then one is refused.
int failing_action(int sig, const struct sigaction* action, struct sigaction* old) {
  static int calls = 0;
  if (++calls > 3) {
    errno = EINVAL;
    return -1;
  }
  return ::sigaction(sig, action, old);
}

void utility() { dos::con_printf("%s", "the utility ran"); }

[[noreturn]] void quit(int status) { _exit(status); }

// What a descriptor gives until its end, or until it is quiet for `quiet_ms`: a terminal hands
// on written bytes a little later.
std::string drain(int fd, int quiet_ms) {
  std::string got;
  char buf[4096];
  struct pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, quiet_ms) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(TerminalSetup, AHostCallThatFailsEndsTheStartWithOneLineAndNothingDrawn) {
  struct Case {
    const char* name;
    host::TerminalCalls calls;
    std::string line;
  };
  const Case cases[] = {
      {"tcgetattr",
       {failing_get, ::tcsetattr, ::sigaction},
       "minueta: cannot put the terminal into raw mode: Input/output error\n"},
      {"tcsetattr",
       {::tcgetattr, failing_set, ::sigaction},
       "minueta: cannot put the terminal into raw mode: Input/output error\n"},
      {"sigaction",
       {::tcgetattr, ::tcsetattr, failing_action},
       "minueta: cannot install the signal handlers: Invalid argument\n"},
  };
  for (const Case& c : cases) {
    int master, slave, err[2];
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(err), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(err[1], 2);
      setenv("TERM", "xterm-256color", 1);  // a terminal that can draw the screen
      host::terminal_calls() = c.calls;
      dos::sys().on_end = quit;
      char name[] = "minueta";
      char* argv[] = {name, nullptr};
      dos::run(1, argv, utility);
      _exit(99);
    }
    close(err[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), dos::STATUS_HOST_ERROR) << c.name;
    EXPECT_EQ(drain(err[0], 5000), c.line) << c.name;
    EXPECT_EQ(drain(master, 100), "") << c.name << ": nothing drawn";
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name << ": the terminal's modes as they were";
    EXPECT_EQ(after.c_iflag, before.c_iflag) << c.name;
    for (int fd : {master, slave, err[0]}) close(fd);
  }
}

}  // namespace

namespace {

TEST(TerminalKind, WhatTheNameOfTheTerminalTells) {
  struct Case {
    const char* term;
    bool screen, bce;
  };
  const Case cases[] = {
      {nullptr, false, true},
      {"", false, true},
      {"dumb", false, true},
      {"xterm-256color", true, true},
      {"linux", true, true},
      {"tmux-256color", true, true},
      {"screen", true, false},
      {"screen-256color", true, false},
      {"screen.xterm-256color", true, false},
      {"screen-bce", true, true},
      {"screen-256color-bce", true, true},
      {"screensaver", true, true},
      {"dumb-emacs-ansi", true, true},
  };
  for (const Case& c : cases) {
    host::TerminalKind kind = host::terminal_kind_of(c.term);
    const char* name = c.term ? c.term : "(unset)";
    EXPECT_EQ(kind.no_screen == nullptr, c.screen) << name;
    EXPECT_EQ(kind.erase_fills_background, c.bce) << name;
  }
}

}  // namespace
