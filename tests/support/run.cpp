/*
 * Starts minueta in a forked child and gathers what it does, either through three pipes until its
 * output ends, or on a pseudo-terminal whose output is fed to an emulated screen. Both ways go
 * through exec_minueta in the child and decode_status in the parent. A PtySession reads only while
 * one of its waiting methods runs, so a test has to wait or settle before it looks at the screen.
 * The rest are helpers for strace runs, file locks and scratch files.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The pointers lead into `words`, which must stay alive and unchanged until the exec; the null at
// the end is what exec needs to find the end of the list.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void fail_in_child(const char* what) {
  std::string line = std::string("test child: ") + what + ": " + std::strerror(errno) + "\n";
  (void)!write(2, line.data(), line.size());
  // _exit skips the exit handlers and the stdio buffers copied from the test process, which would
  // otherwise run or be written twice.
  _exit(127);
}

// Runs in the forked child. The binary is opened and the directory entered before
// `before_exec`, which may drop privileges: an ordinary user need not be able to reach the
// build tree (a clone under a 0700 home or a mktemp -d folder), only to execute the file.
[[noreturn]] void exec_minueta(const std::vector<std::string>& args, const std::string& cwd,
                               const std::function<void()>& before_exec) {
  std::vector<std::string> words = program_command();
  words.insert(words.end(), args.begin(), args.end());
  if (getenv("MINUETA_COMMAND") != nullptr) {
    // Another build, through the program that runs it.
    if (chdir(cwd.c_str()) != 0) fail_in_child(("chdir " + cwd).c_str());
    if (before_exec) before_exec();
    exec_command(words);
  }
  std::vector<char*> argv = argv_of(words);
  int program = open(MINUETA_BINARY, O_RDONLY | O_CLOEXEC);
  if (program < 0) fail_in_child("open " MINUETA_BINARY);
  if (chdir(cwd.c_str()) != 0) fail_in_child(("chdir " + cwd).c_str());
  if (before_exec) before_exec();
  fexecve(program, argv.data(), environ);
  fail_in_child("exec " MINUETA_BINARY);
}

// Follows the shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

void exec_command(std::vector<std::string> words) {
  std::vector<char*> argv = argv_of(words);
  execvp(argv[0], argv.data());
  fail_in_child(("exec " + words[0]).c_str());
}

bool has_strace() { return system("strace -V >/dev/null 2>&1") == 0; }

// Added after the options already set, so those are kept.
void no_leak_check() {
  const char* asan = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
}

void exec_under_strace(std::vector<std::string> options, const std::vector<std::string>& args) {
  no_leak_check();
  options.insert(options.begin(), "strace");
  options.push_back(MINUETA_BINARY);
  options.insert(options.end(), args.begin(), args.end());
  exec_command(options);
}

// -P narrows the trace to the one file, and sending strace's log to /dev/null keeps it out of the
// standard error that a test reads.
void exec_traced(const std::string& file, const std::string& trace,
                 const std::vector<std::string>& injects, const std::vector<std::string>& args) {
  std::vector<std::string> options = {"-qq", "-o", "/dev/null", "-P", file, "-e", "trace=" + trace};
  for (const std::string& inject : injects)
    options.insert(options.end(), {"-e", "inject=" + inject});
  exec_under_strace(options, args);
}

std::vector<std::string> program_command() {
  const char* command = getenv("MINUETA_COMMAND");
  if (command == nullptr) return {MINUETA_BINARY};
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Looks at the last word, since a runner may come first: "wine /path/to/minueta.exe" is true,
// "/path/to/minueta" false.
bool runs_windows_build() {
  std::vector<std::string> words = program_command();
  const std::string& program = words.back();
  return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

void become_nobody() {
  if (geteuid() != 0) return;
  // The user goes last: once setuid has given up root, the groups could no longer be changed.
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
    fail_in_child("become user 65534");
}

RunResult run_piped(const std::vector<std::string>& args, const std::string& input,
                    const std::string& cwd, const std::function<void()>& before_exec) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A copy of in[1] left open in the child would keep its own standard input from ever ending.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec_minueta(args, cwd, before_exec);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child may end without reading all its input; the write must then fail with -1 rather than
  // kill the test.
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  size_t written = 0;
  int to_child = in[1];
  // With nothing to send, the child sees end of input at once.
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  int from_child[2] = {out[0], err[0]};
  std::string* into[2] = {&result.out, &result.err};
  bool hung = false;
  while (from_child[0] >= 0 || from_child[1] >= 0) {
    // poll passes over the descriptors already set to -1.
    struct pollfd fds[3] = {
        {from_child[0], POLLIN, 0}, {from_child[1], POLLIN, 0}, {to_child, POLLOUT, 0}};
    // The 10 seconds count from the last event, not from the start, so a slow program that keeps
    // writing is not taken for hung.
    if (poll(fds, 3, 10000) <= 0) {
      hung = true;  // a hung program fails its test
      break;
    }
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not POLLIN alone: a hang-up shows as a read of 0, which closes
      // this end and lets the loop finish.
      if (fds[i].revents == 0) continue;
      ssize_t n = read(from_child[i], buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(from_child[i]);
        from_child[i] = -1;
      }
    }
    if (to_child >= 0 && fds[2].revents != 0) {
      ssize_t n = fds[2].revents & POLLOUT
                      ? write(to_child, input.data() + written, input.size() - written)
                      : -1;
      if (n > 0) written += static_cast<size_t>(n);
      // Closing after the last byte is what gives the child its end of input; a failed write gives
      // up on the rest.
      if (n <= 0 || written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
  }
  for (int fd : {to_child, from_child[0], from_child[1]})
    if (fd >= 0) close(fd);
  // The kill comes before waitpid, which would otherwise wait on a hung program without limit.
  if (hung) kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  result.status = decode_status(status);
  return result;
}

PtySession::PtySession(const std::vector<std::string>& args, const std::string& cwd, int rows,
                       int cols, const std::function<void()>& before_exec)
    : screen_(rows, cols) {
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  pid_ = fork();
  if (pid_ == 0) {
    // Only a session leader without a terminal can take one, so setsid comes before TIOCSCTTY. The
    // terminal then becomes the controlling one, which brings the child SIGHUP and SIGWINCH.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    // A master left open here would keep the terminal alive after hang_up().
    close(master_);
    if (slave_ > 2) close(slave_);
    setenv("TERM", "xterm-256color", 1);
    exec_minueta(args, cwd, before_exec);
  }
}

PtySession::~PtySession() {
  // A status of 0 or more means wait_exit has already reaped the child, and its pid may since
  // belong to another process.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  close(slave_);
}

void PtySession::type(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// Takes one chunk of at most 4096 bytes into both the raw output and the screen; false for
// silence, end or error alike.
bool PtySession::pump(int timeout_ms) {
  struct pollfd fd = {master_, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  std::string chunk(buf, static_cast<size_t>(n));
  output_ += chunk;
  screen_.feed(chunk);
  return true;
}

bool PtySession::wait_for(const std::function<bool(const EmulatedTerminal&)>& condition,
                          int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The screen is tested before any read, so a condition that already holds returns at once, even
  // with a timeout of 0.
  while (!condition(screen_)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pump(static_cast<int>(left.count()));
  }
  return true;
}

bool PtySession::wait_for_text(int row, const std::string& utf8, int timeout_ms) {
  return wait_for(
      [&](const EmulatedTerminal& s) { return s.row(row).find(utf8) != std::string::npos; },
      timeout_ms);
}

void PtySession::settle(int quiet_ms) {
  while (pump(quiet_ms)) {
  }
}

int PtySession::wait_exit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    // Reading between the checks keeps the child from blocking on a full terminal buffer before it
    // can end.
    pump(20);
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Output written just before the end may still be waiting, so it is drained until 50 ms pass
      // with nothing new.
      while (pump(50)) {
      }
      status_ = decode_status(status);
      return status_;
    }
  }
  return -1;
}

void PtySession::resize(int rows, int cols) {
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  // The kernel tells the program of the new size with SIGWINCH; the emulated screen has to change
  // along with it.
  ioctl(master_, TIOCSWINSZ, &ws);
  screen_.resize(rows, cols);
}

void PtySession::kill(int signal) { ::kill(pid_, signal); }

void PtySession::hang_up() {
  close(master_);
  master_ = -1;
}

struct termios PtySession::terminal_settings() const {
  // Read from the slave end the parent keeps open, so it still works after the program has ended.
  struct termios t {};
  tcgetattr(slave_, &t);
  return t;
}

// The lock lasts as long as any copy of this open descriptor; close-on-exec keeps a started
// program from holding it past release().
HeldLock::HeldLock(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  flock(fd, LOCK_EX);
}

void HeldLock::release() {
  if (fd >= 0) close(fd);
  fd = -1;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "minueta-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the directory's permissions, which would block the removal. Errors
  // go to `ec`, as a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string one_line(const std::string& err) {
  std::string joined = err;
  // Stops short of the last character, so a final newline stays: "a\nb\n" becomes "a b\n".
  for (size_t i = 0; i + 1 < joined.size(); ++i)
    if (joined[i] == '\n') joined[i] = ' ';
  return joined;
}
