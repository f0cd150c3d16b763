// minueta --find: which disk holds the save. One line for each image found by its contents and
// each folder with a save; nothing written, created, locked or even touched in its times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fields.h"
#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

constexpr size_t RECORD = 5699;

std::string record(uint16_t year_index, uint16_t month_week, uint32_t money) {
  return with_fields(patterned_bytes(RECORD, year_index), year_index, month_week, money);
}

std::string values(unsigned year, unsigned month, unsigned week, unsigned long money) {
  return "year " + std::to_string(year) + ", month " + std::to_string(month) + ", week " +
         std::to_string(week) + ", money " + std::to_string(money);
}

// How a line names each volume kind.
std::string kind_words(const VolumeKind& kind) {
  static const std::map<std::string, std::string> words = {
      {"2HD", "2HD"}, {"1440", "1.44 MB"}, {"1200", "2HC"}, {"720", "720 KB"}, {"640", "2DD"}};
  return words.at(kind.name);
}

std::string image_words(Wrap w, const VolumeKind& kind) {
  return std::string(wrap_name(w)) + " " + kind_words(kind) + " image";
}

// Every file below a folder as it stands: its bytes and its three times, to the nanosecond.
struct Snapshot {
  struct File {
    std::string bytes;
    struct timespec access, modify, change;
    bool regular;
  };
  std::map<std::string, File> files;
  std::vector<std::string> names;
};

// Read without touching its access time, as the test itself must not.
std::string bytes_of(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  if (fd >= 0) close(fd);
  return bytes;
}

Snapshot snapshot(const std::string& dir) {
  Snapshot s;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string p = e.path().string();
    s.names.push_back(p);
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    Snapshot::File f{S_ISREG(st.st_mode) ? bytes_of(p) : "", st.st_atim, st.st_mtim, st.st_ctim,
                     S_ISREG(st.st_mode)};
    s.files[p] = f;
  }
  std::sort(s.names.begin(), s.names.end());
  return s;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Nothing made, nothing changed, no time touched (a folder is read to be listed, and a file's
// access time is kept only by its reader: under Wine that is Wine, which does not ask for it).
void expect_untouched(const Snapshot& before, const Snapshot& after) {
  EXPECT_EQ(before.names, after.names) << "a file made or removed";
  for (const auto& [path, was] : before.files) {
    auto now = after.files.find(path);
    if (now == after.files.end()) continue;
    EXPECT_TRUE(now->second.bytes == was.bytes) << path << ": changed";
    EXPECT_TRUE(same_time(now->second.modify, was.modify)) << path << ": modified";
    EXPECT_TRUE(same_time(now->second.change, was.change)) << path << ": its inode changed";
    if (!runs_windows_build() && was.regular) {
      EXPECT_TRUE(same_time(now->second.access, was.access)) << path << ": its access time";
    }
  }
}

// --find in `cwd` with the arguments, watched: no file below `dir` is opened for writing.
RunResult find_in(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& cwd) {
  Snapshot before = snapshot(dir);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::vector<std::string> dirs = {dir};
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_directory()) dirs.push_back(e.path().string());
  for (const std::string& d : dirs)
    EXPECT_GE(inotify_add_watch(watch, d.c_str(),
                                IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE),
              0);
  std::vector<std::string> full = {"--find"};
  full.insert(full.end(), args.begin(), args.end());
  RunResult r = run_piped(full, "", cwd);
  alignas(struct inotify_event) char events[4096];
  ssize_t got = read(watch, events, sizeof events);
  for (ssize_t at = 0; at < got;) {
    auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
    ADD_FAILURE() << "written, created or changed: event " << std::hex << e->mask << " "
                  << (e->len > 0 ? e->name : "");
    at += sizeof *e + e->len;
  }
  close(watch);
  expect_untouched(before, snapshot(dir));
  return r;
}

// Every format of every volume kind, each under a name that says nothing of it, in one folder
// with a disk that holds no save, a text file, and a folder below that is not looked in.
TEST(Find, EveryFormatInAFolder) {
  TempDir dir;
  std::vector<std::string> expected;
  uint16_t n = 0;
  for (const FormatCase& c : every_format()) {
    ++n;
    std::string raw = make_volume(*c.kind, {{"CNTL.SV", record(n, n, 1000u + n)}});
    std::string name = "disk" + std::string(n < 10 ? "0" : "") + std::to_string(n);
    write_file(dir.file(name), wrap(c.wrap, raw, *c.kind).bytes);
    expected.push_back(name + ": " + image_words(c.wrap, *c.kind) +
                       ", CNTL.SV: " + values(1992 + n, n / 4 + 1, n % 4 + 1, 1000u + n));
  }
  write_file(dir.file("other.hdm"), make_volume(KIND_2HD, {{"README.DOC", "not a save\r\n"}}));
  expected.push_back("other.hdm: raw 2HD image, no CNTL.SV");
  write_file(dir.file("notes.txt"), "which disk?\n");
  std::filesystem::create_directory(dir.file("below"));
  write_file(dir.file("below/deeper.hdm"), make_volume(KIND_2HD, {{"CNTL.SV", record(1, 0, 0)}}));
  std::string want;
  for (const std::string& line : expected) want += line + "\n";

  RunResult r = find_in(dir.path(), {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, want);
  // Named, the folder's files are shown under its name.
  RunResult named = find_in(dir.path(), {dir.path()}, "/");
  EXPECT_EQ(named.status, 0) << named.err;
  std::string disk01 = dir.path() + (runs_windows_build() ? "\\" : "/") + "disk01";
  EXPECT_NE(named.out.find(disk01 + ": raw 2HD image, CNTL.SV: "), std::string::npos) << named.out;
}

// A folder's own save in any case of its name, as drive B finds it; one too short to be a save
// is told so, and only one that holds anything counts as found.
TEST(Find, AFolderThatHoldsTheSave) {
  struct Row {
    const char* what;
    const char* name;
    std::string bytes;
    std::string line;  // after "DIR: "; empty for none
    int status;
  } rows[] = {
      {"a save", "cntl.sv", record(3, 10, 16777216),
       "folder, cntl.sv: " + values(1995, 3, 3, 16777216), 0},
      {"a save in capitals", "CNTL.SV", record(0, 0, 7),
       "folder, CNTL.SV: " + values(1992, 1, 1, 7), 0},
      {"a short save", "Cntl.Sv", with_fields(std::string(60, 'x'), 1, 5, 9).substr(0, 53),
       "folder, Cntl.Sv: " + values(1993, 2, 2, 9) + " (only 53 of its 5699 bytes)", 0},
      {"an empty save", "cntl.sv", "", "folder, cntl.sv: empty (0 bytes)", 1},
      {"no save", "other.txt", "text", "", 1},
  };
  for (const Row& row : rows) {
    TempDir dir;
    write_file(dir.file(row.name), row.bytes);
    RunResult r = find_in(dir.path(), {dir.path()}, "/");
    EXPECT_EQ(r.status, row.status) << row.what;
    EXPECT_EQ(r.out, row.line.empty() ? "" : dir.path() + ": " + row.line + "\n") << row.what;
    std::string none =
        "minueta: no CNTL.SV with anything in it, in any image or folder looked at\n";
    EXPECT_EQ(r.err, row.status == 0 ? "" : none) << row.what;
  }
}

void set_fat(std::string& raw, unsigned cluster, unsigned value) {
  RawLayout l = raw_layout(raw);
  size_t at = l.reserved * l.sector_size + cluster + cluster / 2;
  unsigned pair = static_cast<uint8_t>(raw[at]) | static_cast<uint8_t>(raw[at + 1]) << 8;
  pair = cluster % 2 == 0 ? (pair & 0xF000) | value : (pair & 0x000F) | value << 4;
  raw[at] = static_cast<char>(pair & 0xFF);
  raw[at + 1] = static_cast<char>(pair >> 8);
}

// Each damaged disk gets its reason on its own line, and the look goes on to the next.
TEST(Find, ADamagedImageSaysWhyOnItsLine) {
  std::string raw = make_volume(KIND_2HD, {{"CNTL.SV", record(2, 1, 5)}});
  std::string looping = raw;
  set_fat(looping, 5, 3);  // the save's clusters 2 to 7: the fourth leads back to the second
  std::string no_bpb = make_volume(KIND_1440, {{"CNTL.SV", record(2, 1, 5)}});
  no_bpb.replace(0x0B, 19, std::string(19, '\0'));
  WrapOptions omit;
  omit.omit = {raw_layout(raw).data_start + 2};
  struct Row {
    const char* name;
    std::string bytes, line;  // no line: not an image, passed over
  } rows[] = {
      {"a.d88", wrap(Wrap::d88, raw, KIND_2HD).bytes.substr(0, 700000),
       "cannot read it: a .d88 image cut short"},
      {"b.hdm", no_bpb,
       "raw 1.44 MB image: cannot read it: a disk whose boot sector describes no FAT12 volume "
       "that fits it"},
      {"c.fdi", wrap(Wrap::fdi, looping, KIND_2HD).bytes,
       ".fdi 2HD image, CNTL.SV: cannot read it: its cluster chain loops"},
      {"d.d88", wrap(Wrap::d88, raw, KIND_2HD, omit).bytes,
       ".d88 2HD image, CNTL.SV: cannot read it: Sector not found"},
      {"e.hdm", raw.substr(0, raw.size() - 512), ""},
      {"f.hdm", raw, "raw 2HD image, CNTL.SV: " + values(1994, 1, 2, 5)},
  };
  TempDir dir;
  std::string want;
  for (const Row& row : rows) {
    write_file(dir.file(row.name), row.bytes);
    if (!row.line.empty()) want += std::string(row.name) + ": " + row.line + "\n";
  }
  RunResult r = find_in(dir.path(), {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
}

// Named on the command line, a file that is no image and a path that is not there are told so.
TEST(Find, NamedPaths) {
  TempDir dir;
  write_file(dir.file("game.nfd"), wrap(Wrap::nfd_r0, make_volume(KIND_2HD, {}), KIND_2HD).bytes);
  write_file(dir.file("notes.txt"), "which disk?\n");
  RunResult r = find_in(dir.path(), {"game.nfd", "notes.txt", "gone.d88"}, dir.path());
  EXPECT_EQ(r.status, 1);
  std::string not_image =
      "notes.txt: not a floppy image: neither .d88, .nfd nor .fdi, and not the size of a raw one\n";
  EXPECT_EQ(r.out.substr(0, r.out.find("gone.d88")),
            "game.nfd: .nfd R0 2HD image, no CNTL.SV\n" + not_image);
  EXPECT_NE(r.out.find("gone.d88: cannot read it: "), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
}

// An emulator that holds the image open, as it does while the disk is inserted: the look goes
// ahead, since it takes no lock and asks for no writing; only a lock on the bytes themselves
// may keep them from being read.
TEST(Find, AnImageAnotherProgramHoldsIsStillRead) {
  TempDir dir;
  std::string path = dir.file("game.hdm");
  write_file(path, make_volume(KIND_2HD, {{"CNTL.SV", record(4, 7, 20)}}));
  std::string read_line = "game.hdm: raw 2HD image, CNTL.SV: " + values(1996, 2, 4, 20) + "\n";
  std::vector<std::string> ways = holding_ways();
  if (!runs_windows_build()) ways.push_back("write");
  for (const std::string& way : ways) {
    HeldImage held(path, way);
    ASSERT_TRUE(held.held()) << way;
    RunResult r = find_in(dir.path(), {}, dir.path());
    if (way == "lock" && r.status != 0) {
      // Windows keeps locked bytes from every reader; Wine lets them be read.
      EXPECT_EQ(r.out, "game.hdm: cannot read it: in use by another program\n") << way;
      EXPECT_EQ(r.status, 1) << way;
    } else {
      EXPECT_EQ(r.out, read_line) << way;
      EXPECT_EQ(r.status, 0) << way << ": " << r.err;
    }
  }
}

// A file the user may not read may still be the disk: it is named with the reason.
TEST(Find, AFileThatCannotBeRead) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  write_file(dir.file("game.hdm"), make_volume(KIND_2HD, {{"CNTL.SV", record(4, 7, 20)}}));
  chmod(dir.file("game.hdm").c_str(), 0600);
  Snapshot before = snapshot(dir.path());
  RunResult r = run_piped({"--find"}, "", dir.path(), become_nobody);
  EXPECT_EQ(r.out, "game.hdm: cannot read it: Permission denied\n");
  EXPECT_EQ(r.status, 1);
  expect_untouched(before, snapshot(dir.path()));
}

// A FIFO, a device and a link to nothing are never opened: a FIFO would wait for a writer.
TEST(Find, WhatIsNoRegularFileIsPassedOver) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe.hdm").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero.hdm").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("gone.hdm").c_str(), dir.file("dangling.hdm").c_str()), 0);
  write_file(dir.file("game.hdm"), make_volume(KIND_2HD, {}));
  RunResult r = run_piped({"--find"}, "", dir.path());
  EXPECT_EQ(r.out, "game.hdm: raw 2HD image, no CNTL.SV\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
