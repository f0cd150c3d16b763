// Runs the built program as a user would: with pipes, or on a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/emulated_terminal.h"

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

// What runs as minueta: this build's program, or the command that MINUETA_COMMAND names, split
// at blanks (for example "wine /path/to/minueta.exe"), so the same tests drive another build.
std::vector<std::string> program_command();
// True when that command runs the Windows build (under Wine).
bool runs_windows_build();

// In a forked child: runs the command, found on PATH; one that cannot start ends the child with
// 127 and a line on its standard error.
[[noreturn]] void exec_command(std::vector<std::string> words);

bool has_strace();
// For a program about to run under strace: a sanitized build's leak check cannot run under a
// tracer.
void no_leak_check();
// In a forked child: minueta with `args` under strace with these options.
[[noreturn]] void exec_under_strace(std::vector<std::string> options,
                                    const std::vector<std::string>& args = {});
// In a forked child: minueta with `args` under strace, the calls `trace` on `file` alone traced
// and each of `injects` made to them.
[[noreturn]] void exec_traced(const std::string& file, const std::string& trace,
                              const std::vector<std::string>& injects,
                              const std::vector<std::string>& args = {});

// Runs minueta with the arguments, standard input fed from `input`, in the directory `cwd`.
// `before_exec` runs in the child in `cwd`, the binary already open (to drop privileges or set
// limits).
RunResult run_piped(const std::vector<std::string>& args, const std::string& input,
                    const std::string& cwd = ".", const std::function<void()>& before_exec = {});

// Makes the calling process an ordinary user (65534, no groups), since root may write any file.
// A child that cannot change its user says so on its standard error and ends with 127.
void become_nobody();

// minueta on a pseudo-terminal whose output a terminal emulator draws.
class PtySession {
 public:
  PtySession(const std::vector<std::string>& args, const std::string& cwd = ".", int rows = 25,
             int cols = 80, const std::function<void()>& before_exec = {});
  ~PtySession();
  void type(const std::string& keys);
  // Reads output until the condition holds on the screen; false when it does not in time.
  bool wait_for(const std::function<bool(const EmulatedTerminal&)>& condition,
                int timeout_ms = 5000);
  bool wait_for_text(int row, const std::string& utf8, int timeout_ms = 5000);
  // Reads until nothing more comes for `quiet_ms`.
  void settle(int quiet_ms = 100);
  // Reads until the program ends; its status, or -1 when it does not end in time.
  int wait_exit(int timeout_ms = 5000);
  void resize(int rows, int cols);
  void kill(int signal);
  // Closes the terminal's far end, as when its window is closed.
  void hang_up();
  struct termios terminal_settings() const;
  const EmulatedTerminal& screen() const { return screen_; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  bool pump(int timeout_ms);
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  EmulatedTerminal screen_;
  std::string output_;
};

// An exclusive flock on a file, as another program holds it, until released.
struct HeldLock {
  int fd;
  explicit HeldLock(const std::string& path);
  ~HeldLock() { release(); }
  void release();
};

// A scratch directory, removed with its files at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Standard error's lines as one line: what minueta broke to fit 79 columns, joined again at
// the blanks it broke at.
std::string one_line(const std::string& err);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
