// What a session costs, set beside the floor: wall time and instructions of a scripted piped
// session, and the bytes the terminal renderer sends, against a full repaint of the same frames;
// with RELEASE (the static release binary), its session and its first screen on a terminal too.
//
//   minueta_bench [RUNS [RELEASE]]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/holders.h"
#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

// View, change, confirm, quit; and the same declined, which writes nothing.
const char* const SESSION_KEYS =
    "1k"
    "k"
    "2k1999\n12\n4\n100\n"
    "yk"
    "3";
const char* const DECLINED_KEYS =
    "1k"
    "k"
    "2k1999\n12\n4\n100\n"
    "n"
    "3";

// One run of a program in `dir`, stdin from `input`, stdout to /dev/null; its wall time in ms.
double timed_run(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& input) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median_ms(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& input, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(timed_run(argv, dir, input));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

long long number(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return std::atoll(s.c_str());
}

// Instructions under callgrind: the total, and the inclusive count of each function named.
std::map<std::string, long long> callgrind(const std::string& program, const std::string& dir,
                                           const std::string& input,
                                           const std::vector<std::string>& functions,
                                           const std::string& argument = "") {
  std::string out = dir + "/callgrind.out";
  run_capture("cd '" + dir + "' && valgrind --tool=callgrind --callgrind-out-file='" + out + "' '" +
              program + "' " + (argument.empty() ? "" : "'" + argument + "' ") + "< '" + input +
              "' > /dev/null 2>&1");
  std::map<std::string, long long> counts;
  std::string annotated =
      run_capture("callgrind_annotate --inclusive=yes '" + out + "' 2>/dev/null");
  std::smatch m;
  if (std::regex_search(annotated, m, std::regex(R"(([\d,]+) \(100\.0+%\)\s+PROGRAM TOTALS)")))
    counts["total"] = number(m[1]);
  std::istringstream lines(annotated);
  std::string line;
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, m, std::regex(R"(^\s*([\d,]+) \([^)]*\)\s+[^:\s]*:(.*) \[)")))
      continue;
    for (const auto& f : functions)
      if (m[2].str().rfind(f, 0) == 0 && counts.find(f) == counts.end()) counts[f] = number(m[1]);
  }
  unlink(out.c_str());
  return counts;
}

struct Frame {
  const char* what;
  size_t bytes, repaint;
};

// Bytes sent since `mark`, then the bytes of a forced full repaint of the same screen (a resize
// to one more row, which redraws everything) and back.
Frame measure(PtySession& s, const char* what, size_t mark) {
  s.settle();
  size_t bytes = s.output().size() - mark;
  size_t before = s.output().size();
  s.resize(26, 80);
  s.settle();
  size_t repaint = s.output().size() - before;
  s.resize(25, 80);
  s.settle();
  return {what, bytes, repaint};
}

std::vector<Frame> terminal_frames(const std::string& dir) {
  std::vector<Frame> frames;
  PtySession s({}, dir);
  s.wait_for_text(22, "どれにしますか");
  frames.push_back(measure(s, "first frame (menu)", 0));
  size_t before_key = s.output().size();
  s.type("x");
  frames.push_back(measure(s, "menu prompt rewritten after a refused key", before_key));
  s.type("1");
  s.wait_for_text(22, "Ｂドライブ");
  s.type("k");
  s.wait_for_text(5, "ゲーム年");
  s.settle();
  size_t mark = s.output().size();
  s.type("k");
  s.wait_for_text(22, "どれにしますか");
  frames.push_back(measure(s, "menu redrawn after a view", mark));
  s.type("2k");
  s.wait_for_text(22, "ゲーム年を");
  s.settle();
  mark = s.output().size();
  s.type("1");
  s.wait_for_text(22, "ください。1");
  frames.push_back(measure(s, "one digit typed at a question", mark));
  mark = s.output().size();
  s.resize(30, 100);
  s.wait_for_text(22, "ください。1");
  Frame resize = measure(s, "a resize", mark);
  resize.repaint = resize.bytes;  // a resize is a full repaint
  frames.push_back(resize);
  s.type("\x03");
  s.wait_exit();
  return frames;
}

// The time from the start until the first frame (the menu) is all on a pseudo-terminal, median of
// `runs`: of `program`, and of minueta_replay writing the same bytes.
struct FirstScreen {
  size_t bytes;
  double program_ms, replay_ms;
};

double first_screen_ms(const std::string& command, const std::string& dir, size_t bytes,
                       bool quits) {
  setenv("MINUETA_COMMAND", command.c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  PtySession s({}, dir);
  s.wait_for([&](const EmulatedTerminal&) { return s.output().size() >= bytes; });
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (quits) {
    s.type("3");
    s.wait_exit();
  }
  return ms;
}

FirstScreen first_screen(const std::string& program, const std::string& dir, int runs) {
  setenv("MINUETA_COMMAND", program.c_str(), 1);
  std::string frame;
  {
    PtySession s({}, dir);
    s.wait_for_text(22, "どれにしますか");
    s.settle();
    frame = s.output();
    s.type("3");
    s.wait_exit();
  }
  std::string frame_file = dir + "/first-frame";
  write_file(frame_file, frame);
  std::string replay = std::string(MINUETA_BENCH_DIR) + "/minueta_replay " + frame_file;
  std::vector<double> programs, replays;
  for (int i = 0; i < runs; ++i) {
    programs.push_back(first_screen_ms(program, dir, frame.size(), true));
    replays.push_back(first_screen_ms(replay, dir, frame.size(), false));
  }
  unsetenv("MINUETA_COMMAND");
  unlink(frame_file.c_str());
  std::sort(programs.begin(), programs.end());
  std::sort(replays.begin(), replays.end());
  return {frame.size(), programs[programs.size() / 2], replays[replays.size() / 2]};
}

// A view, and a view with a change stored, on drive B as a directory and as an image of every
// format and size holding the same save: what going through the container and the FAT costs.
// The runs are interleaved, so that a machine that slows down meanwhile slows every row alike.
struct DriveRow {
  std::string what;
  double view, store;  // median ms
};

std::vector<DriveRow> drive_b_rows(int runs) {
  TempDir dir;
  std::string save(5699, '\x11');
  std::string floppy = dir.file("floppy");
  mkdir(floppy.c_str(), 0755);
  write_file(floppy + "/cntl.sv", save);
  std::vector<std::pair<std::string, std::string>> drives = {{"directory", floppy}};
  std::map<const VolumeKind*, std::string> raws;
  for (const FormatCase& c : every_format()) {
    if (!raws.count(c.kind)) {
      std::string raw = dir.file(std::string("raw-") + c.kind->name);
      format_volume(raw, *c.kind);
      put_file(raw, "CNTL.SV", save);
      raws[c.kind] = read_file(raw);
    }
    std::string path = dir.file("image" + std::to_string(drives.size()));
    write_file(path, wrap(c.wrap, raws[c.kind], *c.kind).bytes);
    drives.emplace_back(std::string(c.kind->name) + " " + wrap_name(c.wrap), path);
  }
  std::string view = dir.file("view"), change = dir.file("change");
  write_file(view, "1kk3");
  write_file(change, SESSION_KEYS);
  std::vector<std::vector<double>> views(drives.size()), stores(drives.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t d = 0; d < drives.size(); ++d) {
      std::vector<std::string> argv = {MINUETA_BINARY, "--drive-b", drives[d].second};
      views[d].push_back(timed_run(argv, dir.path(), view));
      stores[d].push_back(timed_run(argv, dir.path(), change));
    }
  }
  auto median = [](std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  std::vector<DriveRow> rows;
  for (size_t d = 0; d < drives.size(); ++d)
    rows.push_back({drives[d].first, median(views[d]), median(stores[d])});
  return rows;
}

// The look for other programs that write a file, before a store: its median over `runs`, in ms,
// with the file open for reading and writing here, as a store holds it, and `extra` more
// processes of this user, each holding `descriptors` descriptors and the file open for reading
// (passed over, after its open flags are read). With none, the lease alone answers.
struct LookRow {
  int processes, seen, extra, descriptors;  // seen: the descriptors of all that it can list
  double ms;
};

LookRow writers_look(int extra, int descriptors, int runs) {
  TempDir dir;
  std::string path = dir.file("game.hdm");
  write_file(path, "image");
  int gate[2];
  if (pipe(gate) != 0) std::exit(1);
  std::vector<pid_t> children;
  for (int i = 0; i < extra; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      open(path.c_str(), O_RDONLY);
      for (int k = 1; k < descriptors; ++k) open("/dev/null", O_RDONLY);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  usleep(200000);  // every child has its descriptors open
  int processes = 0, seen = 0;
  if (DIR* proc = opendir("/proc")) {
    while (struct dirent* e = readdir(proc)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      ++processes;
      if (DIR* fds = opendir(("/proc/" + std::string(e->d_name) + "/fd").c_str())) {
        while (struct dirent* fd = readdir(fds)) seen += fd->d_name[0] != '.';
        closedir(fds);
      }
    }
    closedir(proc);
  }
  int own = open(path.c_str(), O_RDWR);
  struct stat st;
  if (own < 0 || fstat(own, &st) != 0) std::exit(1);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!host::writers_of({st.st_dev, st.st_ino}).empty()) std::exit(1);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  close(own);
  close(gate[1]);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  std::sort(times.begin(), times.end());
  return {processes, seen, extra, descriptors, times[times.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string release = argc > 2 ? argv[2] : "";
  TempDir dir;
  std::string keys = dir.file("keys"), declined = dir.file("declined"),
              no_keys = dir.file("no-keys");
  write_file(keys, SESSION_KEYS);
  write_file(declined, DECLINED_KEYS);
  write_file(no_keys, "");
  write_file(dir.file("cntl.sv"), std::string(5699, '\x11'));
  std::string floor = std::string(MINUETA_BENCH_DIR) + "/minueta_floor";

  double session_ms = median_ms({MINUETA_BINARY}, dir.path(), keys, runs);
  double synced_floor_ms = median_ms({floor, "--sync"}, dir.path(), no_keys, runs);
  double declined_ms = median_ms({MINUETA_BINARY}, dir.path(), declined, runs);
  double floor_ms = median_ms({floor}, dir.path(), no_keys, runs);

  const std::vector<std::string> functions = {
      "minueta_main()", "dos::con_printf", "dos::present()", "dos::file_open",
      "dos::file_read", "dos::file_write", "dos::file_close"};
  auto c = callgrind(MINUETA_BINARY, dir.path(), keys, functions);
  auto f = callgrind(floor, dir.path(), no_keys, {"main"});
  // The same system calls with the session's own screen bytes written ready-made.
  std::string screen = dir.file("screen");
  run_capture("cd '" + dir.path() + "' && '" + MINUETA_BINARY + "' < '" + keys + "' > '" + screen +
              "'");
  auto least =
      callgrind(std::string(MINUETA_BENCH_DIR) + "/minueta_least", dir.path(), keys, {}, screen);
  long long startup = c["total"] - c["minueta_main()"];
  // The floor's own split: all but its main is start-up and exit; its main is the file work.
  long long floor_startup = f["total"] - f["main"];
  long long console = c["dos::con_printf"] + c["dos::present()"];
  long long file =
      c["dos::file_open"] + c["dos::file_read"] + c["dos::file_write"] + c["dos::file_close"];

  std::vector<Frame> frames = terminal_frames(dir.path());
  std::vector<DriveRow> drives = drive_b_rows(runs);
  std::vector<LookRow> looks = {writers_look(0, 0, runs), writers_look(1, 1, runs),
                                writers_look(300, 20, runs)};

  std::printf(
      "| piped session (view, change, quit) | minueta | floor | ratio | goal |\n"
      "|---|---:|---:|---:|---|\n");
  std::printf(
      "| confirmed and stored, median of %d runs, ms; floor syncs too | %.2f | %.2f | %.2f | |\n",
      runs, session_ms, synced_floor_ms, session_ms / synced_floor_ms);
  std::printf("| declined, median of %d runs, ms; floor without sync | %.2f | %.2f | %.2f | |\n",
              runs, declined_ms, floor_ms, declined_ms / floor_ms);
  std::printf("| instructions (callgrind) | %lld | %lld | %.2f | at most 1.50 (%lld) |\n",
              c["total"], f["total"],
              static_cast<double>(c["total"]) / static_cast<double>(f["total"]),
              f["total"] * 3 / 2);
  std::printf("| - start-up and exit, outside the utility | %lld | %lld | %.2f | |\n", startup,
              floor_startup, static_cast<double>(startup) / static_cast<double>(floor_startup));
  std::printf("| - console output (formatting, writes) | %lld | 0 | | |\n", console);
  std::printf("| - drive B file access | %lld | %lld | | |\n", file, f["main"]);
  std::printf(
      "| the same system calls alone, the screen's bytes ready-made | %lld | %lld | %.2f | |\n",
      least["total"], f["total"],
      static_cast<double>(least["total"]) / static_cast<double>(f["total"]));
  if (!release.empty()) {
    // Interleaved, so that a machine that slows down meanwhile slows both alike.
    std::vector<double> stored, synced, declines, plain;
    for (int i = 0; i < runs; ++i) {
      stored.push_back(timed_run({release}, dir.path(), keys));
      synced.push_back(timed_run({floor, "--sync"}, dir.path(), no_keys));
      declines.push_back(timed_run({release}, dir.path(), declined));
      plain.push_back(timed_run({floor}, dir.path(), no_keys));
    }
    auto median = [](std::vector<double>& times) {
      std::sort(times.begin(), times.end());
      return times[times.size() / 2];
    };
    double release_ms = median(stored), synced_again_ms = median(synced);
    double release_declined_ms = median(declines), floor_again_ms = median(plain);
    auto r = callgrind(release, dir.path(), keys, {});
    FirstScreen first = first_screen(release, dir.path(), runs);
    std::printf(
        "\n| the release binary (static), piped session, interleaved with the floor | release | "
        "floor "
        "| ratio | goal |\n"
        "|---|---:|---:|---:|---|\n");
    std::printf(
        "| confirmed and stored, median of %d runs, ms; floor syncs too | %.2f | %.2f | %.2f | at "
        "most 1.10 |\n",
        runs, release_ms, synced_again_ms, release_ms / synced_again_ms);
    std::printf(
        "| declined, median of %d runs, ms; floor without sync | %.2f | %.2f | %.2f | at most "
        "1.10 |\n",
        runs, release_declined_ms, floor_again_ms, release_declined_ms / floor_again_ms);
    std::printf("| instructions (callgrind) | %lld | %lld | %.2f | at most 1.20 (%lld) |\n",
                r["total"], f["total"],
                static_cast<double>(r["total"]) / static_cast<double>(f["total"]),
                f["total"] * 6 / 5);
    std::printf(
        "\n| first full screen on a pseudo-terminal, median of %d runs | ms | ratio | goal |\n"
        "|---|---:|---:|---|\n",
        runs);
    std::printf("| the release binary, %zu bytes of the menu | %.2f | %.2f | at most 1.10 |\n",
                first.bytes, first.program_ms, first.program_ms / first.replay_ms);
    std::printf("| a program that writes the same bytes at once | %.2f | 1.00 | |\n",
                first.replay_ms);
  }
  std::printf("\n| terminal frame | bytes sent | full repaint | ratio |\n|---|---:|---:|---:|\n");
  for (const Frame& fr : frames)
    std::printf("| %s | %zu | %zu | %.3f |\n", fr.what, fr.bytes, fr.repaint,
                static_cast<double>(fr.bytes) / static_cast<double>(fr.repaint));
  std::printf(
      "\n| drive B, median of %d interleaved runs | view, ms | ratio | view, change, store, ms | "
      "ratio | goal |\n|---|---:|---:|---:|---:|---|\n",
      runs);
  for (const DriveRow& d : drives)
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %s |\n", d.what.c_str(), d.view,
                d.view / drives[0].view, d.store, d.store / drives[0].store,
                &d == &drives[0] ? "" : "store at most 1.20");
  std::printf(
      "\n| the look for other programs writing the file, before a store | processes | descriptors "
      "| ms, median of %d | goal |\n|---|---:|---:|---:|---:|\n",
      runs);
  for (const LookRow& l : looks) {
    std::string what = l.extra == 0   ? "no other program has the file open"
                       : l.extra == 1 ? "another program reads it: the machine's processes"
                                      : "the machine's processes and " + std::to_string(l.extra) +
                                            " more reading it, " + std::to_string(l.descriptors) +
                                            " descriptors each";
    std::printf("| %s | %d | %d | %.2f | a few ms at most |\n", what.c_str(), l.processes, l.seen,
                l.ms);
  }
  return 0;
}
