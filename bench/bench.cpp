// What a session costs, set beside the floor: wall time and instructions of a scripted piped
// session, and the bytes the terminal renderer sends, against a full repaint of the same frames;
// with RELEASE (the static release binary), its session and its first screen on a terminal too.
//
//   minueta_bench [RUNS [RELEASE]]
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/holders.h"
#include "tests/support/fields.h"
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
// Spawned, not forked: a fork copies this process's page tables, which the images it keeps make
// large enough to cost more than the run itself.
double timed_run(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int status = 1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
    waitpid(pid, &status, 0);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return ms;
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

// A save that each stored run must really change. Without a fresh file each run, every run after
// the first would find the record already holding the new values and write nothing at all, so
// after each run the bench checks that the save holds what the store writes (and stops if not),
// then brings the file back to what it was, outside the timed part, and syncs it, so that the
// next run's sync has only its own writes to wait for.
struct Stored {
  std::string what;
  std::string file;                   // the save, or the image holding it
  std::string original;               // the file's bytes before any run
  std::function<std::string()> save;  // the save's bytes as the file holds them now
  std::string expected;               // what a store leaves in the save
};

// Only the blocks that differ are written back: fewer pages for the sync to flush.
void restore(const std::string& path, const std::string& bytes) {
  constexpr size_t BLOCK = 4096;
  std::string now = read_file(path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) std::exit(1);
  for (size_t at = 0; at < bytes.size(); at += BLOCK) {
    size_t n = std::min(BLOCK, bytes.size() - at);
    if (now.compare(at, n, bytes, at, n) == 0) continue;
    if (pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
      std::exit(1);
  }
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || fsync(fd) != 0 || close(fd) != 0)
    std::exit(1);
}

void check_stored(const Stored& s) {
  if (s.save() == s.expected) return;
  std::fprintf(stderr, "minueta_bench: a stored run on %s left the save without the new values\n",
               s.what.c_str());
  std::exit(1);
}

// One stored run: its wall time in ms, the save checked and the file restored after it.
double stored_run(const std::vector<std::string>& argv, const std::string& dir,
                  const std::string& keys, const Stored& s) {
  double ms = timed_run(argv, dir, keys);
  check_stored(s);
  restore(s.file, s.original);
  return ms;
}

double median_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A save shorter than the record, which a store lengthens: in an image onto a new cluster, since
// 5699 bytes go past the cluster where 5000 end at each kind's cluster size (512 or 1024).
const size_t SHORT_SAVE = 5000;

// A folder holding a save of `size` patterned bytes; what a confirmed change leaves in it is
// found by storing once there and judged: the size of the record, the three fields changed and
// every other byte the save had kept.
Stored folder_save(const std::string& folder, size_t size) {
  mkdir(folder.c_str(), 0755);
  std::string path = folder + "/cntl.sv";
  std::string original = patterned_bytes(size);
  write_file(path, original);
  std::string keys = folder + "-keys";
  write_file(keys, SESSION_KEYS);
  timed_run({MINUETA_BINARY, "--drive-b", folder}, folder, keys);
  std::string after = read_file(path);
  unlink(keys.c_str());
  bool judged = after.size() == RECORD_SIZE;
  int changed = 0;
  for (size_t i = 0; judged && i < size; ++i) {
    if (after[i] != original[i]) ++changed;
    judged = is_field(i) || after[i] == original[i];
  }
  if (!judged || changed == 0) {
    std::fprintf(stderr, "minueta_bench: a store in a folder did not write the record\n");
    std::exit(1);
  }
  restore(path, original);
  return {"a folder", path, original, [path] { return read_file(path); }, after};
}

// An image of the format holding `save` as CNTL.SV; its save read back by mtools from the raw
// volume inside it.
Stored image_save(const std::string& path, const FormatCase& c, const std::string& save,
                  const std::string& expected) {
  std::string raw = path + ".raw";
  format_volume(raw, *c.kind);
  put_file(raw, "CNTL.SV", save);
  Wrapped layout = wrap(c.wrap, read_file(raw), *c.kind);
  write_file(path, layout.bytes);
  std::string bytes = std::move(layout.bytes);
  layout.bytes.clear();  // only where the sectors lie is needed to read it back
  auto saved = [path, raw, layout] {
    write_file(raw, unwrap(layout, read_file(path)));
    return get_file(raw, "CNTL.SV");
  };
  return {std::string(c.kind->name) + " " + wrap_name(c.wrap), path, bytes, saved, expected};
}

// A view, a stored change, and a stored change that lengthens the save, on drive B as a folder
// and as an image of every format and size: what the container and the FAT cost. The runs are
// interleaved, so that a machine that slows down meanwhile slows every row alike.
struct DriveRow {
  std::string what;
  double view, store, growing;  // median ms
};

std::vector<DriveRow> drive_b_rows(int runs) {
  TempDir dir;
  std::vector<Stored> plain = {folder_save(dir.file("folder"), RECORD_SIZE)};
  std::vector<Stored> growing = {folder_save(dir.file("short-folder"), SHORT_SAVE)};
  std::vector<std::string> drives = {dir.file("folder")},
                           growing_drives = {dir.file("short-folder")};
  for (const FormatCase& c : every_format()) {
    std::string n = std::to_string(drives.size());
    plain.push_back(image_save(dir.file("image" + n), c, plain[0].original, plain[0].expected));
    growing.push_back(
        image_save(dir.file("short" + n), c, growing[0].original, growing[0].expected));
    drives.push_back(plain.back().file);
    growing_drives.push_back(growing.back().file);
  }
  std::string view = dir.file("view"), change = dir.file("change");
  write_file(view, "1kk3");
  write_file(change, SESSION_KEYS);
  std::vector<std::vector<double>> views(drives.size()), stores(drives.size()),
      grows(drives.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t d = 0; d < drives.size(); ++d) {
      views[d].push_back(timed_run({MINUETA_BINARY, "--drive-b", drives[d]}, dir.path(), view));
      stores[d].push_back(
          stored_run({MINUETA_BINARY, "--drive-b", drives[d]}, dir.path(), change, plain[d]));
      grows[d].push_back(stored_run({MINUETA_BINARY, "--drive-b", growing_drives[d]}, dir.path(),
                                    change, growing[d]));
    }
  }
  std::vector<DriveRow> rows;
  for (size_t d = 0; d < drives.size(); ++d)
    rows.push_back({plain[d].what, median_of(views[d]), median_of(stores[d]), median_of(grows[d])});
  return rows;
}

// What an image session reads of the image, and writes to it, as strace sees the calls on the
// image's descriptors: a view, and a stored change; set beside the sectors the session needs
// (the boot sector, each FAT copy, the root folder and the save's clusters).
struct ReadRow {
  std::string what;
  long long view_read, view_calls, store_read, store_calls, store_written, image, needed;
};

struct Traced {
  long long read = 0, calls = 0, written = 0;
};

Traced traced_session(const std::string& dir, const std::string& image, const std::string& keys) {
  std::string log = dir + "/strace.log";
  run_capture("cd '" + dir + "' && strace -f -qq -y -s 0 -o '" + log +
              "' -e trace=read,pread64,readv,preadv,preadv2,write,pwrite64,writev,pwritev,"
              "pwritev2 '" +
              MINUETA_BINARY + "' --drive-b '" + image + "' < '" + keys + "' > /dev/null 2>&1");
  Traced t;
  std::istringstream lines(read_file(log));
  std::string line, tag = "<" + image + ">";
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line.find(tag) == std::string::npos) continue;
    if (!std::regex_search(line, m, std::regex(R"(^(?:\d+\s+)?(\w+)\(.*\)\s+=\s+(-?\d+))")))
      continue;
    long long n = std::atoll(m[2].str().c_str());
    if (n < 0) continue;
    if (m[1].str().find("read") != std::string::npos) {
      t.read += n;
      ++t.calls;
    } else {
      t.written += n;
    }
  }
  unlink(log.c_str());
  return t;
}

std::vector<ReadRow> read_rows() {
  TempDir dir;
  std::string save = patterned_bytes(RECORD_SIZE);
  std::string view = dir.file("view"), change = dir.file("change");
  write_file(view, "1kk3");
  write_file(change, SESSION_KEYS);
  std::vector<ReadRow> rows;
  for (const FormatCase& c : every_format()) {
    std::string path = dir.file("image");
    Stored s = image_save(path, c, save, "");
    std::string raw = read_file(path + ".raw");
    RawLayout l = raw_layout(raw);
    size_t sectors = l.reserved + size_t{l.fats} * l.sectors_per_fat + l.root_sectors +
                     l.cluster_sectors(file_clusters(path + ".raw", "CNTL.SV")).size();
    Traced v = traced_session(dir.path(), path, view);
    Traced w = traced_session(dir.path(), path, change);
    if (s.save() == save) {
      std::fprintf(stderr, "minueta_bench: the traced store on %s stored nothing\n",
                   s.what.c_str());
      std::exit(1);
    }
    rows.push_back({s.what, v.read, v.calls, w.read, w.calls, w.written,
                    static_cast<long long>(s.original.size()),
                    static_cast<long long>(sectors * l.sector_size)});
  }
  return rows;
}

// The look for other programs that write a file, before a store, in ms. `crowd` more processes
// of this user, between them holding `descriptors` descriptors, the first of them holding the
// file open for reading (which does not stop a store) or for writing (which does, by name).
struct Crowd {
  std::vector<pid_t> pids;
  int gate = -1;    // its end closed, every process of the crowd ends
  int counted = 0;  // the crowd's descriptors, as /proc lists them
};

int open_descriptors(const std::string& process) {
  int count = 0;
  if (DIR* fds = opendir(("/proc/" + process + "/fd").c_str())) {
    while (struct dirent* fd = readdir(fds)) count += fd->d_name[0] != '.';
    closedir(fds);
    if (process == "self") --count;  // the listing's own
  }
  return count;
}

Crowd gather(int processes, int descriptors, const std::string& held, int flags = O_RDONLY) {
  Crowd crowd;
  int gate[2], ready[2];
  if (pipe(gate) != 0 || pipe(ready) != 0) std::exit(1);
  for (int i = 0; i < processes; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      close(ready[0]);
      // Its share, counting what it has open already (the standard three, the pipes' ends).
      int share = descriptors / processes + (i < descriptors % processes ? 1 : 0);
      int open_now = open_descriptors("self");
      if (i == 0 && open(held.c_str(), flags) >= 0) ++open_now;
      for (; open_now < share; ++open_now) open("/dev/null", O_RDONLY);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    if (pid < 0) std::exit(1);
    crowd.pids.push_back(pid);
  }
  close(gate[0]);
  close(ready[1]);
  char c;
  for (int i = 0; i < processes; ++i)
    if (read(ready[0], &c, 1) != 1) std::exit(1);
  close(ready[0]);
  crowd.gate = gate[1];
  for (pid_t pid : crowd.pids) crowd.counted += open_descriptors(std::to_string(pid));
  return crowd;
}

void disperse(Crowd& crowd) {
  if (crowd.gate >= 0) close(crowd.gate);
  for (pid_t pid : crowd.pids) waitpid(pid, nullptr, 0);
  crowd = {};
}

// The machine's processes and their descriptors, as far as this user can list them.
std::pair<int, int> machine() {
  int processes = 0, seen = 0;
  if (DIR* proc = opendir("/proc")) {
    while (struct dirent* e = readdir(proc)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      ++processes;
      seen += open_descriptors(e->d_name);
    }
    closedir(proc);
  }
  return {processes, seen};
}

struct LookRow {
  std::string what;
  int processes, seen, crowd, descriptors;
  bool writing;  // the crowd's first writes the file: the store is refused
  double ms;
};

// The look as a store makes it: the leases asked before the file is opened for writing, that
// open with its lock, the store's write lease and the answer, the close. A writer must be found,
// and no one else.
LookRow writers_look(const std::string& what, int processes, int descriptors, int runs,
                     bool writing = false) {
  TempDir dir;
  std::string path = dir.file("game.hdm");
  write_file(path, "image");
  Crowd crowd =
      processes > 0 ? gather(processes, descriptors, path, writing ? O_RDWR : O_RDONLY) : Crowd{};
  auto [all, seen] = machine();
  std::unique_ptr<host::Drive> folder = host::folder(dir.path());
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<host::DriveFile> file;
    host::FileIdentity id;
    if (folder->open("game.hdm", host::OpenMode::read_write, &file) || file->lock() ||
        file->identity(&id))
      std::exit(1);
    file->hold_off_others();
    bool found = static_cast<bool>(dos::writers_elsewhere(*file, id));
    file->let_others_in();
    file->close();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (found != writing) std::exit(1);
  }
  int counted = crowd.counted;
  disperse(crowd);
  return {what, all, seen, processes, counted, writing, median_of(times)};
}

// A stored change on a 2HD raw image, with the crowd above holding it and with nothing holding
// another like it, interleaved.
struct HeldRow {
  int processes, descriptors;
  double free_ms, held_ms;
};

HeldRow held_store(int processes, int descriptors, int runs) {
  TempDir dir;
  Stored folder = folder_save(dir.file("folder"), RECORD_SIZE);
  FormatCase c{&KIND_2HD, Wrap::raw};
  Stored free = image_save(dir.file("free.hdm"), c, folder.original, folder.expected);
  Stored held = image_save(dir.file("held.hdm"), c, folder.original, folder.expected);
  std::string change = dir.file("change");
  write_file(change, SESSION_KEYS);
  Crowd crowd = gather(processes, descriptors, held.file);
  std::vector<double> frees, helds;
  for (int i = 0; i < runs; ++i) {
    frees.push_back(stored_run({MINUETA_BINARY, "--drive-b", free.file}, dir.path(), change, free));
    helds.push_back(stored_run({MINUETA_BINARY, "--drive-b", held.file}, dir.path(), change, held));
  }
  int counted = crowd.counted;
  disperse(crowd);
  return {processes, counted, median_of(frees), median_of(helds)};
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
  std::string floor = std::string(MINUETA_BENCH_DIR) + "/minueta_floor";
  // The session's own save: found in the folder the program starts in, as the game's would be.
  Stored save = folder_save(dir.path(), RECORD_SIZE);
  save.what = "the session's folder";
  auto stored_median = [&](const std::vector<std::string>& argv) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(stored_run(argv, dir.path(), keys, save));
    return median_of(times);
  };

  double session_ms = stored_median({MINUETA_BINARY});
  double synced_floor_ms = median_ms({floor, "--sync"}, dir.path(), no_keys, runs);
  double declined_ms = median_ms({MINUETA_BINARY}, dir.path(), declined, runs);
  double floor_ms = median_ms({floor}, dir.path(), no_keys, runs);

  const std::vector<std::string> functions = {
      "minueta_main()", "dos::con_printf", "dos::present()", "dos::file_open",
      "dos::file_read", "dos::file_write", "dos::file_close"};
  auto c = callgrind(MINUETA_BINARY, dir.path(), keys, functions);
  check_stored(save);
  restore(save.file, save.original);
  auto f = callgrind(floor, dir.path(), no_keys, {"main"});
  // The same system calls with the session's own screen bytes written ready-made.
  std::string screen = dir.file("screen");
  run_capture("cd '" + dir.path() + "' && '" + MINUETA_BINARY + "' < '" + keys + "' > '" + screen +
              "'");
  check_stored(save);
  restore(save.file, save.original);
  auto least =
      callgrind(std::string(MINUETA_BENCH_DIR) + "/minueta_least", dir.path(), keys, {}, screen);
  restore(save.file, save.original);
  long long startup = c["total"] - c["minueta_main()"];
  // The floor's own split: all but its main is start-up and exit; its main is the file work.
  long long floor_startup = f["total"] - f["main"];
  long long console = c["dos::con_printf"] + c["dos::present()"];
  long long file =
      c["dos::file_open"] + c["dos::file_read"] + c["dos::file_write"] + c["dos::file_close"];

  std::vector<Frame> frames = terminal_frames(dir.path());

  std::printf(
      "| piped session (view, change, quit) | minueta | floor | ratio | goal |\n"
      "|---|---:|---:|---:|---|\n");
  std::printf(
      "| confirmed and stored, median of %d runs, ms; floor syncs too | %.2f | %.2f | %.2f | |\n",
      runs, session_ms, synced_floor_ms, session_ms / synced_floor_ms);
  std::printf("| declined, median of %d runs, ms; floor without sync | %.2f | %.2f | %.2f | |\n",
              runs, declined_ms, floor_ms, declined_ms / floor_ms);
  std::printf("| instructions (callgrind) | %lld | %lld | %.2f | |\n", c["total"], f["total"],
              static_cast<double>(c["total"]) / static_cast<double>(f["total"]));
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
      stored.push_back(stored_run({release}, dir.path(), keys, save));
      synced.push_back(timed_run({floor, "--sync"}, dir.path(), no_keys));
      declines.push_back(timed_run({release}, dir.path(), declined));
      plain.push_back(timed_run({floor}, dir.path(), no_keys));
    }
    double release_ms = median_of(stored), synced_again_ms = median_of(synced);
    double release_declined_ms = median_of(declines), floor_again_ms = median_of(plain);
    auto r = callgrind(release, dir.path(), keys, {});
    check_stored(save);
    restore(save.file, save.original);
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
    std::printf("| instructions (callgrind) | %lld | %lld | %.2f | |\n", r["total"], f["total"],
                static_cast<double>(r["total"]) / static_cast<double>(f["total"]));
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
  // After the rest: the images these keep make this process larger, and its forks slower.
  std::vector<DriveRow> drives = drive_b_rows(runs);
  std::vector<ReadRow> reads = read_rows();
  std::vector<LookRow> looks = {
      writers_look("no other program has the file open", 0, 0, runs),
      writers_look("another program reads it: the machine's processes", 1, 6, runs),
      writers_look("and 300 more processes, 10,000 descriptors between them, one reading it", 300,
                   10000, runs),
      writers_look("the same 300, one writing it: the store refused, the writer named", 300, 10000,
                   runs, true)};
  HeldRow held = held_store(300, 10000, runs);
  std::printf(
      "\n| drive B, median of %d interleaved runs, ms | view | ratio | store | ratio | growing "
      "store | ratio | goal: each store at most 1.20 |\n"
      "|---|---:|---:|---:|---:|---:|---:|---|\n",
      runs);
  for (const DriveRow& d : drives) {
    double store = d.store / drives[0].store, growing = d.growing / drives[0].growing;
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s |\n", d.what.c_str(), d.view,
                d.view / drives[0].view, d.store, store, d.growing, growing,
                &d == &drives[0]                 ? ""
                : store <= 1.2 && growing <= 1.2 ? "met"
                                                 : "not met");
  }
  std::printf(
      "\n| what an image session reads of the image (strace) | view: bytes read | reads | "
      "store: bytes read | reads | bytes written | the image | the sectors used | goal: "
      "used once, written once more |\n|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (const ReadRow& r : reads)
    std::printf(
        "| %s | %lld | %lld | %lld | %lld | %lld | %lld | %lld | %s |\n", r.what.c_str(),
        r.view_read, r.view_calls, r.store_read, r.store_calls, r.store_written, r.image, r.needed,
        r.view_read <= r.needed && r.store_read <= r.needed + r.store_written ? "met" : "not met");
  std::printf(
      "\n| the look for other programs writing the file, before a store (with the open for "
      "writing and the close) | processes | descriptors | ms, median of %d | goal |\n"
      "|---|---:|---:|---:|---|\n",
      runs);
  for (const LookRow& l : looks)
    std::printf("| %s | %d | %d | %.2f | %s |\n", l.what.c_str(), l.processes, l.seen, l.ms,
                l.crowd < 300 || l.writing ? ""
                : l.ms <= 2                ? "at most 2: met"
                                           : "at most 2: not met");
  std::printf(
      "\n| a stored change on a 2HD raw image, median of %d interleaved runs | ms | ratio |\n"
      "|---|---:|---:|\n| nothing else holds it | %.2f | 1.00 |\n"
      "| one of %d processes of this user (%d descriptors between them) reads it | %.2f | %.2f "
      "|\n",
      runs, held.free_ms, held.processes, held.descriptors, held.held_ms,
      held.held_ms / held.free_ms);
  return 0;
}
