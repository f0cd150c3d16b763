// minueta driven by a script through pipes that stay open: the script reads each question before
// it types the answer, as `expect` or a coprocess would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tests/support/cp932.h"
#include "tests/support/fields.h"
#include "tests/support/run.h"
#include "tests/support/screens.h"

namespace {

using namespace screens;

// minueta with its three standard streams on pipes held by the test.
class Script {
 public:
  explicit Script(const std::string& cwd) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      exec_command(program_command());
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to_ = in[1];
    from_[0] = out[0];
    from_[1] = err[0];
    signal(SIGPIPE, SIG_IGN);
  }

  ~Script() {
    for (int fd : {to_, from_[0], from_[1]})
      if (fd >= 0) close(fd);
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Writes all of it, reading what the program writes meanwhile; false when it stops reading.
  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      struct pollfd fds[3] = {{from_[0], POLLIN, 0}, {from_[1], POLLIN, 0}, {to_, POLLOUT, 0}};
      if (poll(fds, 3, 10000) <= 0) return false;
      take(fds);
      if (fds[2].revents & POLLOUT) {
        ssize_t n = write(to_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      } else if (fds[2].revents != 0) {
        return false;
      }
    }
    return true;
  }

  // Reads until the output holds `text` after what was seen before; no more input is given.
  bool wait_for(const std::string& text, int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_.find(text, seen_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      struct pollfd fds[2] = {{from_[0], POLLIN, 0}, {from_[1], POLLIN, 0}};
      if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
      if (!take(fds)) return false;
    }
    seen_ = out_.find(text, seen_) + text.size();
    return true;
  }

  // Ends the input and waits for the end; the exit status, or 128 + signal.
  int finish() {
    close(to_);
    to_ = -1;
    while (from_[0] >= 0 || from_[1] >= 0) {
      struct pollfd fds[2] = {{from_[0], POLLIN, 0}, {from_[1], POLLIN, 0}};
      if (poll(fds, 2, 10000) <= 0) break;
      take(fds);
    }
    int status = 0;
    if (wait4(pid_, &status, 0, &usage_) != pid_) return -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  long max_rss_kib() const { return usage_.ru_maxrss; }

 private:
  // Takes what poll found readable; false once stdout has ended.
  bool take(struct pollfd* fds) {
    std::string* into[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(from_[i], buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(from_[i]);
        from_[i] = -1;
      }
    }
    return from_[0] >= 0;
  }

  pid_t pid_ = -1;
  int to_ = -1, from_[2] = {-1, -1};
  int status_ = -1;
  std::string out_, err_;
  size_t seen_ = 0;
  struct rusage usage_ {};
};

std::string some_save() { return std::string(5699, '\x33'); }

std::string changed(uint16_t year_index, uint16_t month_week, uint32_t money) {
  std::string bytes = some_save();
  std::memcpy(bytes.data() + YEAR_OFFSET, &year_index, 2);
  std::memcpy(bytes.data() + MONTH_WEEK_OFFSET, &month_week, 2);
  std::memcpy(bytes.data() + MONEY_OFFSET, &money, 4);
  return bytes;
}

TEST(ScriptSession, EachQuestionArrivesBeforeItsAnswerIsTyped) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), some_save());
  Script s(dir.path());
  ASSERT_TRUE(s.wait_for(start() + menu()));
  const std::pair<std::string, std::string> steps[] = {
      {"2", disk_prompt()},
      {"k", year_question()},
      {"1999\n", month_question()},
      {"\n", ""},
      {"12\n", week_question()},
      {"4\n", money_question()},
      {"300\n", confirmation()},
      {"y", disk_prompt()},
      {"k", menu()},
      {"3", end()},
  };
  for (const auto& [keys, shown] : steps) {
    ASSERT_TRUE(s.send(keys));
    if (!shown.empty()) {
      ASSERT_TRUE(s.wait_for(shown)) << "after " << keys;
    }
  }
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(s.out(), start() + menu() + disk_prompt() + year_question() + month_question() +
                         week_question() + money_question() +
                         contents("1999", "12", "4", "     300") + confirmation() +
                         clear_prompt_rows() + disk_prompt() + menu() + end());
  EXPECT_EQ(read_file(dir.file("cntl.sv")), changed(7, 47, 300));
}

TEST(ScriptSession, AStandardStreamThatFailsEndsWithOneLineAndItsOwnStatus) {
  struct Case {
    const char* name;
    void (*redirect)();
    std::string line;
  };
  const Case cases[] = {
      {"/dev/full", [] { dup2(open("/dev/full", O_WRONLY), 1); },
       "minueta: cannot write to standard output: No space left on device\n"},
      {"a pipe nobody reads",
       [] {
         int p[2];
         if (pipe(p) != 0) _exit(125);
         dup2(p[1], 1);
         close(p[0]);
         close(p[1]);
       },
       "minueta: cannot write to standard output: Broken pipe\n"},
      // An input that fails is not an input that ended: the rest of the script never came.
      {"a directory as standard input", [] { dup2(open("/", O_RDONLY | O_DIRECTORY), 0); },
       "minueta: cannot read standard input: Is a directory\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("cntl.sv"), some_save());
    RunResult r = run_piped({}, "2k2000\n1\n1\n5\nyk3", dir.path(), c.redirect);
    EXPECT_EQ(r.status, 4) << c.name;
    EXPECT_EQ(r.err, c.line) << c.name;
    EXPECT_EQ(read_file(dir.file("cntl.sv")), some_save()) << c.name << ": it ends at once";
  }
}

// A change whose money question gets a line of text and then a line of zeros before 1234, each
// line `length` bytes long or more; the peak memory of the process, in KiB.
long money_session(size_t length) {
  TempDir dir;
  write_file(dir.file("cntl.sv"), some_save());
  Script s(dir.path());
  EXPECT_TRUE(s.send("2k2000\n1\n1\n"));
  for (char fill : {'x', '0'}) {
    std::string chunk(std::min(length, size_t(1) << 16), fill);
    for (size_t sent = 0; sent < length; sent += chunk.size()) EXPECT_TRUE(s.send(chunk));
    EXPECT_TRUE(s.send(fill == 'x' ? "\n" : "1234\n"));
  }
  EXPECT_TRUE(s.send("yk3"));
  EXPECT_EQ(s.finish(), 0) << s.err();
  EXPECT_EQ(count(s.out(), money_question()), 2u) << "asked again after the text, once";
  EXPECT_EQ(read_file(dir.file("cntl.sv")), changed(8, 0, 1234)) << "a line of " << length;
  return s.max_rss_kib();
}

TEST(ScriptSession, AnAnswerLineOfAnyLengthIsReadInLittleMemory) {
  long short_lines = money_session(1);
  long long_lines = money_session(size_t(32) << 20);
  EXPECT_LT(long_lines - short_lines, 1024)
      << "peak memory: " << short_lines << " KiB with short lines, " << long_lines
      << " KiB with lines of 32 MiB";
}

}  // namespace
