// minueta in a tmux window, driven with tmux's own key names and read back as text: the
// console test that also runs the Windows build inside Wine's console, which needs a real
// terminal around it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run.h"

class TmuxSession {
 public:
  // `command`, when given, is the whole command line in place of minueta and `args`.
  TmuxSession(const std::vector<std::string>& args, const std::string& cwd, int rows = 25,
              int cols = 80, const std::vector<std::string>& command = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys as tmux's send-keys names them: "1", "Enter", "BSpace", "C-c"; each sent on its own.
  void keys(const std::vector<std::string>& names);
  // The window's text now, rows joined by line feeds.
  std::string screen() const;
  // Waits until the window shows the text somewhere; false when it does not in time.
  bool wait_for_text(const std::string& utf8, int timeout_ms = 10000) const;
  // Waits for the program to end; its status, or -1 when it does not end in time.
  int wait_exit(int timeout_ms = 10000) const;

 private:
  std::string tmux(const std::string& arguments) const;
  TempDir dir_;  // where the window's shell writes the program's status
  std::string status_file_;
  std::string socket_;
};
