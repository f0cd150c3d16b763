// Stopped and continued as a job-control shell does it: minueta runs in a process group of its
// own under a small shell on a pseudo-terminal, so that a stop really stops it, the shell takes
// the terminal back meanwhile, and `fg` continues it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "tests/support/run.h"

namespace {

const std::string MENU_PROMPT = "どれにしますか（１－３）";

struct Report {
  char kind;  // 'p' the job's pid, 's' it stopped (value: the signal), 'x' it ended (its status)
  int value;
};

class JobShell {
 public:
  explicit JobShell(const std::string& cwd) : screen_(25, 80) {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int commands[2], reports[2];
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0 || pipe(commands) != 0 ||
        pipe(reports) != 0)
      throw std::runtime_error("openpty");
    shell_ = fork();
    if (shell_ == 0) {
      close(master_);
      close(commands[1]);
      close(reports[0]);
      shell(slave_, cwd, commands[0], reports[1]);
    }
    close(commands[0]);
    close(reports[1]);
    commands_ = commands[1];
    reports_ = reports[0];
    Report r{};
    if (!next_report(r) || r.kind != 'p') throw std::runtime_error("no job");
    job_ = r.value;
  }

  ~JobShell() {
    if (!ended_) {
      ::kill(job_, SIGKILL);
      ::kill(shell_, SIGKILL);
    }
    waitpid(shell_, nullptr, 0);
    for (int fd : {master_, slave_, commands_, reports_}) close(fd);
  }

  void type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      throw std::runtime_error("type");
  }
  void kill(int sig) { ::kill(job_, sig); }
  void fg() {
    if (write(commands_, "f", 1) != 1) throw std::runtime_error("fg");
  }

  bool wait_for(const std::function<bool(const EmulatedTerminal&)>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition(screen_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(nullptr, 50);
    }
    return true;
  }
  bool wait_for_text(int row, const std::string& text) {
    return wait_for(
        [&](const EmulatedTerminal& t) { return t.row(row).find(text) != std::string::npos; });
  }

  // The shell's next news about the job, the terminal's output read meanwhile.
  bool next_report(Report& r) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline)
      if (pump(&r, 50)) return true;
    return false;
  }

  // The job's exit status, or 128 + signal; -1 when it does not end.
  int wait_exit() {
    Report r{};
    while (next_report(r)) {
      if (r.kind == 'x') {
        ended_ = true;
        while (pump(nullptr, 50)) {
        }
        return r.value;
      }
    }
    return -1;
  }

  struct termios terminal_settings() const {
    struct termios t {};
    tcgetattr(slave_, &t);
    return t;
  }
  const EmulatedTerminal& screen() const { return screen_; }
  const std::string& output() const { return output_; }

 private:
  // Reads the terminal's output, and a report when `r` is given; true when something came.
  bool pump(Report* r, int timeout_ms) {
    struct pollfd fds[2] = {{master_, POLLIN, 0}, {r ? reports_ : -1, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return false;
    if (fds[0].revents & POLLIN) {
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        output_.append(buf, static_cast<size_t>(n));
        screen_.feed(std::string(buf, static_cast<size_t>(n)));
      }
    }
    if (r && (fds[1].revents & POLLIN)) return read(reports_, r, sizeof *r) == sizeof *r;
    return r == nullptr && (fds[0].revents & POLLIN);
  }

  // The shell: starts minueta as the foreground job, and when it stops takes the terminal back
  // with its own modes, as bash does, until told to continue it.
  [[noreturn]] static void shell(int tty, const std::string& cwd, int commands, int reports) {
    setsid();
    ioctl(tty, TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);  // a shell takes the terminal back from the background
    struct termios own;
    tcgetattr(tty, &own);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(tty, getpid());
      signal(SIGTTOU, SIG_DFL);
      for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
      for (int fd : {tty, commands, reports}) close(fd);
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      setenv("TERM", "xterm-256color", 1);
      if (chdir(cwd.c_str()) == 0)
        execl(MINUETA_BINARY, MINUETA_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(job, job);  // on both sides, as shells do, so that neither waits for the other
    tcsetpgrp(tty, job);
    send(reports, {'p', job});
    for (;;) {
      int status;
      if (waitpid(job, &status, WUNTRACED) != job) _exit(1);
      if (!WIFSTOPPED(status)) {
        send(reports, {'x', WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)});
        _exit(0);
      }
      tcsetpgrp(tty, getpgrp());
      tcsetattr(tty, TCSADRAIN, &own);
      send(reports, {'s', WSTOPSIG(status)});
      char command;
      if (read(commands, &command, 1) != 1) _exit(1);
      tcsetpgrp(tty, job);
      ::kill(-job, SIGCONT);
    }
  }
  static void send(int fd, Report r) {
    if (write(fd, &r, sizeof r) != sizeof r) _exit(1);
  }

  int master_ = -1, slave_ = -1, commands_ = -1, reports_ = -1;
  pid_t shell_ = -1, job_ = -1;
  bool ended_ = false;
  EmulatedTerminal screen_;
  std::string output_;
};

bool sane(const struct termios& t) {
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL);
}

TEST(JobControl, AStopGivesTheTerminalBackAndFgDrawsTheWholeScreenAgain) {
  struct Stop {
    const char* name;
    std::string keys;
    std::string shown;  // on row 23
    bool cursor;
    int signal;          // sent with kill, or 0: the suspend character typed
    int stopped_by = 0;  // the signal that stops it, when not the one sent
  };
  const std::string half_typed = "ゲーム年をいれてください。19";
  const Stop stops[] = {
      {"kill -TSTP at the menu", "", MENU_PROMPT, false, SIGTSTP},
      {"kill -TSTP at a half-typed answer", "2k19", half_typed, true, SIGTSTP},
      {"Ctrl-Z at the menu", "", MENU_PROMPT, false, 0, SIGTSTP},
      // No ^Z is left in the line: the answer typed after fg reads 1999.
      {"Ctrl-Z at a half-typed answer", "2k19", half_typed, true, 0, SIGTSTP},
      {"kill -TTOU at the menu", "", MENU_PROMPT, false, SIGTTOU},
      {"kill -TTIN at a half-typed answer", "2k19", half_typed, true, SIGTTIN},
      // Uncaught: the shell puts its own modes back, and going on must undo that.
      {"SIGSTOP at a half-typed answer", "2k19", half_typed, true, SIGSTOP},
  };
  for (const Stop& stop : stops) {
    TempDir dir;
    write_file(dir.file("cntl.sv"), std::string(5699, '\x42'));
    JobShell j(dir.path());
    ASSERT_TRUE(j.wait_for_text(22, MENU_PROMPT)) << stop.name;
    j.type(stop.keys);
    ASSERT_TRUE(j.wait_for_text(22, stop.shown)) << stop.name;
    if (stop.signal != 0) {
      j.kill(stop.signal);
    } else {
      j.type("\x1a");
    }
    Report r{};
    ASSERT_TRUE(j.next_report(r)) << stop.name;
    ASSERT_EQ(r.kind, 's') << stop.name << ": stopped";
    EXPECT_EQ(r.value, stop.stopped_by != 0 ? stop.stopped_by : stop.signal) << stop.name;
    if (stop.signal != SIGSTOP) {
      EXPECT_TRUE(j.wait_for([](const EmulatedTerminal& t) { return !t.alternate_screen(); }))
          << stop.name << ": the user's own screen is back";
      EXPECT_TRUE(j.screen().cursor_visible()) << stop.name;
    }
    EXPECT_TRUE(sane(j.terminal_settings())) << stop.name;
    size_t mark = j.output().size();
    j.fg();
    // The title is sent again, as is the rest: the whole screen is drawn afresh.
    ASSERT_TRUE(j.wait_for([&](const EmulatedTerminal& t) {
      return j.output().find("ヴィオラナ１", mark) != std::string::npos && t.alternate_screen() &&
             t.row(22).find(stop.shown) != std::string::npos &&
             t.row(6).find("メニュー") != std::string::npos;
    })) << stop.name;
    EXPECT_FALSE(sane(j.terminal_settings())) << stop.name << ": raw again";
    EXPECT_EQ(j.screen().cursor_visible(), stop.cursor) << stop.name;
    if (stop.cursor) {
      j.type("99\r");  // the answer goes on where it was
      EXPECT_TRUE(j.wait_for_text(22, "ゲーム月をいれてください。")) << stop.name;
    }
    j.type("\x03");
    EXPECT_EQ(j.wait_exit(), 130) << stop.name;
    EXPECT_TRUE(sane(j.terminal_settings())) << stop.name;
  }
}

}  // namespace
