#include "tests/support/tmux.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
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
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + quoted(w);
  return line;
}

bool before(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() < deadline;
}

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string>& args, const std::string& cwd, int rows,
                         int cols) {
  static int sessions = 0;
  socket_ = "minueta-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
  std::vector<std::string> words = program_command();
  words.insert(words.end(), args.begin(), args.end());
  // The window stays after the program ends, so its status can be read.
  tmux("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
       " -c " + quoted(cwd) + " " + quoted(command_line(words)) +
       " \\; set-option -g remain-on-exit on");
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
    // The status may show a moment after the pane is dead.
    std::string dead = tmux("display-message -p '#{pane_dead} #{pane_dead_status}'");
    if (dead.size() > 2 && dead.rfind("1 ", 0) == 0 && std::isdigit(dead[2]))
      return std::stoi(dead.substr(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (before(deadline));
  return -1;
}
