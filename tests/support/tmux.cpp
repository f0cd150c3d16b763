#include "tests/support/tmux.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/run.h"

namespace {

std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string command_line(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += quoted(w);
  }
  return line;
}

bool before(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() < deadline;
}

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string>& args, const std::string& cwd, int rows,
                         int cols, const std::vector<std::string>& command_words) {
  static int sessions = 0;
  socket_ = "minueta-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
  std::vector<std::string> words = command_words;
  if (words.empty()) {
    words = program_command();
    words.insert(words.end(), args.begin(), args.end());
  }
  // The shell in the window writes the status down: tmux's own record of it may never come
  // when the machine is busy. The window stays after the program ends, to be read.
  status_file_ = dir_.file("status");
  // The pane lives on a little after that: tmux may drop what a pane wrote just before it died.
  std::string command = command_line(words) + "; echo $? > " + quoted(status_file_) + "; sleep 2";
  // Set before the window starts: a program that ends at once must not take the window along.
  std::string config = dir_.file("tmux.conf");
  write_file(config, "set-option -g remain-on-exit on\n");
  tmux("-f " + quoted(config) + " new-session -d -x " + std::to_string(cols) + " -y " +
       std::to_string(rows) + " -c " + quoted(cwd) + " " + quoted(command));
}

TmuxSession::~TmuxSession() { tmux("kill-server"); }

std::string TmuxSession::tmux(const std::string& arguments) const {
  std::string command = "tmux -L " + socket_ + " " + arguments + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen tmux");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

void TmuxSession::keys(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    tmux("send-keys " + quoted(name));
    // One key at a time, as typed: the console may read a burst differently.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

std::string TmuxSession::screen() const { return tmux("capture-pane -p"); }

bool TmuxSession::wait_for_text(const std::string& utf8, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    if (screen().find(utf8) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (before(deadline));
  return false;
}

int TmuxSession::wait_exit(int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    std::ifstream in(status_file_);
    int status;
    if (in >> status) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (before(deadline));
  return -1;
}
