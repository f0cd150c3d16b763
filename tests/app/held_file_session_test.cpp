// Another program that holds drive B's file open with a plain open and no lock, as emulators
// hold an inserted disk image: a store (or the create of a missing save) is the disk error that
// names it, and Retry looks again; a program that only reads is no obstacle, and a view goes
// ahead. Only the user's own programs can be seen; another user's are passed over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

constexpr size_t RECORD = 5699;
const std::string VIEW = "1kk3";
const std::string CHANGE = "2k2001\n2\n3\n44\nyk3";

enum class On { folder, raw_image, d88_image };

// Drive B holding a save, and the file an emulator would hold: the save, or the image.
struct Drive {
  On on;
  TempDir dir;
  std::string drive_b, held, shown;  // shown: the save's name on the disk-error line
  Wrapped layout;                    // a .d88's

  explicit Drive(On where, mode_t mode = 0644) : on(where) {
    chmod(dir.path().c_str(), 0755);
    std::string raw_path = dir.file("game.hdm");
    switch (on) {
      case On::folder:
        held = dir.file("cntl.sv");
        write_file(held, patterned_bytes(RECORD, 3));
        drive_b = dir.path();
        shown = "cntl.sv";
        break;
      case On::raw_image:
      case On::d88_image:
        format_volume(raw_path, KIND_2HD);
        put_file(raw_path, "CNTL.SV", patterned_bytes(RECORD, 3));
        held = on == On::raw_image ? raw_path : dir.file("game.d88");
        if (on == On::d88_image) {
          layout = wrap(Wrap::d88, read_file(raw_path), KIND_2HD);
          write_file(held, layout.bytes);
        }
        drive_b = held;
        shown = "CNTL.SV";
        break;
    }
    chmod(held.c_str(), mode);
  }
  RunResult run(const std::string& keys, const std::function<void()>& before_exec = {}) {
    return run_piped({"--drive-b", drive_b}, keys, dir.path(), before_exec);
  }
  // The save as it now is on drive B.
  std::string save() const {
    if (on == On::folder) return read_file(held);
    if (on == On::raw_image) return get_file(held, "CNTL.SV");
    TempDir out;
    std::string raw = out.file("raw");
    write_file(raw, unwrap(layout, read_file(held)));
    return get_file(raw, "CNTL.SV");
  }
};

const char* name_of(On on) {
  return on == On::folder ? "folder" : on == On::raw_image ? "raw image" : "d88 image";
}

// What CHANGE leaves in the save when nothing is in the way.
const std::string& stored_save() {
  static const std::string stored = [] {
    Drive d(On::folder);
    d.run(CHANGE);
    return read_file(d.held);
  }();
  return stored;
}

std::string in_use(const std::string& shown, const std::vector<pid_t>& pids) {
  std::string line = "Error writing drive B: " + shown + ": in use by ";
  for (size_t i = 0; i < pids.size(); ++i)
    line +=
        (i == 0 ? "" : ", ") + std::string("hold_file (process ") + std::to_string(pids[i]) + ")";
  return line + "; eject the disk there first. Abort, Retry?";
}

TEST(HeldFile, AWriterStopsAStoreAndAReaderDoesNot) {
  for (On on : {On::folder, On::raw_image, On::d88_image}) {
    SCOPED_TRACE(name_of(on));
    Drive d(on);
    std::string before = read_file(d.held);
    RunResult plain_view = d.run(VIEW);
    ASSERT_EQ(plain_view.status, 0) << plain_view.err;
    for (const char* way : {"write", "write-only", "read-then-write"}) {
      SCOPED_TRACE(way);
      HeldImage held(d.held, way);
      ASSERT_TRUE(held.held());
      RunResult view = d.run(VIEW);
      EXPECT_EQ(view.status, 0) << view.err;
      EXPECT_TRUE(view.out == plain_view.out) << "the view differs";
      RunResult change = d.run(CHANGE);
      EXPECT_EQ(one_line(change.err), in_use(d.shown, {held.pid()}) + " A\n");
      EXPECT_EQ(change.status, 3);
      EXPECT_TRUE(read_file(d.held) == before) << "written while held";
    }
    HeldImage reader(d.held, "read");
    ASSERT_TRUE(reader.held());
    RunResult change = d.run(CHANGE);
    EXPECT_EQ(change.status, 0) << change.err;
    EXPECT_TRUE(d.save() == stored_save()) << "not stored beside a reader";
  }
}

TEST(HeldFile, EveryWriterIsNamedInTheOrderOfItsProcess) {
  Drive d(On::folder);
  HeldImage first(d.held, "write"), second(d.held, "write");
  ASSERT_TRUE(first.held() && second.held());
  std::vector<pid_t> pids = {first.pid(), second.pid()};
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(one_line(d.run(CHANGE).err), in_use(d.shown, pids) + " A\n");
}

// The prompt waits while the other program writes; Retry looks again, and stores once only a
// reader is left.
TEST(HeldFile, RetryStoresOnceTheWriterLetsGo) {
  for (On on : {On::folder, On::raw_image}) {
    SCOPED_TRACE(name_of(on));
    Drive d(on);
    std::string before = read_file(d.held);
    PtySession s({"--drive-b", d.drive_b}, d.dir.path());
    ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
    s.type("2k2001\r2\r3\r44\r");
    ASSERT_TRUE(s.wait_for_text(22, "この内容で変更しますか。（Ｙ／Ｎ）"));
    auto shows = [&](pid_t pid) {
      return s.wait_for([&](const EmulatedTerminal& t) {
        return t.row(22) + " " + t.row(23) == in_use(d.shown, {pid});
      });
    };
    auto first = std::make_unique<HeldImage>(d.held, "write");
    ASSERT_TRUE(first->held());
    s.type("yk");
    ASSERT_TRUE(shows(first->pid())) << s.screen().row(22) << "|" << s.screen().row(23);
    EXPECT_TRUE(read_file(d.held) == before);
    first.reset();
    HeldImage second(d.held, "write");
    ASSERT_TRUE(second.held());
    s.type("r");
    ASSERT_TRUE(shows(second.pid())) << "Retry did not look again";
    EXPECT_TRUE(read_file(d.held) == before);
    second.release();
    HeldImage reader(d.held, "read");
    ASSERT_TRUE(reader.held());
    s.type("r");
    ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
    s.type("3");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_TRUE(d.save() == stored_save());
  }
}

// Whether /proc/locks shows a lock of the kind (LEASE, FLOCK) on the file (the inode's number as
// the line gives it), of the type (READ, WRITE) when one is given.
bool locked(const std::string& path, const char* kind = "LEASE", const char* type = "") {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  std::string inode = std::to_string(st.st_ino);
  inode.insert(inode.begin(), ':');
  inode += ' ';
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find(kind) != std::string::npos && line.find(inode) != std::string::npos &&
        line.find(type) != std::string::npos)
      return true;
  return false;
}

bool leased(const std::string& path) { return locked(path); }

// The change typed and confirmed, then /proc/locks watched until it shows a lock of the kind and
// type on the file: false when the session or the lock does not come in time.
bool store_until_locked(PtySession& s, const std::string& path, const char* kind,
                        const char* type = "") {
  if (!s.wait_for_text(22, "どれにしますか", 20000)) return false;
  s.type("2k2001\r2\r3\r44\r");
  if (!s.wait_for_text(22, "この内容で変更しますか。（Ｙ／Ｎ）", 20000)) return false;
  s.type("yk");
  for (int i = 0; i < 20000; ++i, usleep(500))
    if (locked(path, kind, type)) return true;
  return false;
}

// The other program opens the file after the store has opened it, between that open (and its
// lock, which strace holds up) and the look: a writer still stops the store, a reader does not.
TEST(HeldFile, AProgramThatOpensAfterTheStoreIsLookedAt) {
  if (!has_strace()) GTEST_SKIP() << "no strace";
  for (On on : {On::folder, On::raw_image}) {
    for (const char* way : {"write", "read"}) {
      SCOPED_TRACE(std::string(name_of(on)) + ", " + way);
      Drive d(on);
      std::string before = read_file(d.held);
      PtySession s({}, d.dir.path(), 25, 80, [&] {
        exec_traced(d.held, "flock", {"flock:delay_exit=500000"}, {"--drive-b", d.drive_b});
      });
      ASSERT_TRUE(store_until_locked(s, d.held, "FLOCK")) << "the store never locked the file";
      HeldImage other(d.held, way);
      ASSERT_TRUE(other.held());
      if (std::string(way) == "write") {
        EXPECT_TRUE(s.wait_for(
            [&](const EmulatedTerminal& t) {
              return t.row(22) + " " + t.row(23) == in_use(d.shown, {other.pid()});
            },
            20000))
            << s.screen().row(22) << "|" << s.screen().row(23);
        s.type("a");
        EXPECT_EQ(s.wait_exit(20000), 3);
        EXPECT_TRUE(read_file(d.held) == before) << "written while held";
      } else {
        ASSERT_TRUE(s.wait_for_text(22, "どれにしますか", 20000)) << s.screen().row(22);
        s.type("3");
        EXPECT_EQ(s.wait_exit(20000), 0);
        EXPECT_TRUE(d.save() == stored_save()) << "not stored beside a reader";
      }
    }
  }
}

// A program that opens the file while the look holds its lease (a backup tool, an indexer, the
// emulator) breaks the lease, and the kernel tells the holder with a signal: the store must go
// on and end as any does, and the look look again, since what opened may write. strace holds
// up each fcntl on the file, so the lease stands long enough to be seen and opened against.
TEST(HeldFile, AnOpenThatBreaksTheLooksLeaseIsLookedAtAgain) {
  if (!has_strace()) GTEST_SKIP() << "no strace";
  std::string comm = read_file("/proc/self/comm");
  comm.pop_back();
  for (On on : {On::folder, On::raw_image}) {
    for (int mode : {O_RDONLY, O_WRONLY}) {
      SCOPED_TRACE(std::string(name_of(on)) + (mode == O_RDONLY ? ", a reader" : ", a writer"));
      Drive d(on);
      PtySession s({}, d.dir.path(), 25, 80, [&] {
        exec_traced(d.held, "fcntl", {"fcntl:delay_exit=100000"}, {"--drive-b", d.drive_b});
      });
      ASSERT_TRUE(s.wait_for_text(22, "どれにしますか", 20000));
      s.type("2k2001\r2\r3\r44\ryk");
      bool seen = false;
      for (int i = 0; i < 20000 && !(seen = leased(d.held)); ++i) usleep(500);
      ASSERT_TRUE(seen) << "no lease taken";
      int fd = open(d.held.c_str(), mode | O_CLOEXEC);  // waits for the lease to go
      ASSERT_GE(fd, 0);
      if (mode == O_WRONLY) {
        std::string line = "Error writing drive B: " + d.shown + ": in use by " + comm +
                           " (process " + std::to_string(getpid()) +
                           "); eject the disk there first. Abort, Retry?";
        EXPECT_TRUE(s.wait_for(
            [&](const EmulatedTerminal& t) { return t.row(22) + " " + t.row(23) == line; }, 20000))
            << s.screen().row(22) << "|" << s.screen().row(23);
        close(fd);
        s.type("r");
      } else {
        close(fd);
      }
      ASSERT_TRUE(s.wait_for_text(22, "どれにしますか", 20000)) << s.screen().row(22);
      s.type("3");
      EXPECT_EQ(s.wait_exit(20000), 0);
      EXPECT_TRUE(d.save() == stored_save());
    }
  }
}

// Beside a reader, the leases before the store's open answer that nobody writes the file; a
// program that opens it for writing while the read lease stands breaks it, and is looked for.
TEST(HeldFile, AWriterThatBreaksTheReadLeaseStopsTheStore) {
  if (!has_strace()) GTEST_SKIP() << "no strace";
  std::string comm = read_file("/proc/self/comm");
  comm.pop_back();
  for (On on : {On::folder, On::raw_image}) {
    SCOPED_TRACE(name_of(on));
    Drive d(on);
    std::string before = read_file(d.held);
    HeldImage reader(d.held, "read");
    ASSERT_TRUE(reader.held());
    PtySession s({}, d.dir.path(), 25, 80, [&] {
      exec_traced(d.held, "fcntl", {"fcntl:delay_exit=100000"}, {"--drive-b", d.drive_b});
    });
    ASSERT_TRUE(store_until_locked(s, d.held, "LEASE", " READ ")) << "no read lease taken";
    int fd = open(d.held.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the lease to go
    ASSERT_GE(fd, 0);
    std::string line = "Error writing drive B: " + d.shown + ": in use by " + comm + " (process " +
                       std::to_string(getpid()) + "); eject the disk there first. Abort, Retry?";
    EXPECT_TRUE(s.wait_for(
        [&](const EmulatedTerminal& t) { return t.row(22) + " " + t.row(23) == line; }, 20000))
        << s.screen().row(22) << "|" << s.screen().row(23);
    close(fd);
    s.type("a");
    EXPECT_EQ(s.wait_exit(20000), 3);
    EXPECT_TRUE(read_file(d.held) == before) << "written while held";
  }
}

// Creating the missing save writes the image: not while another program writes it.
TEST(HeldFile, NoSaveIsCreatedInAnImageAWriterHolds) {
  TempDir dir;
  std::string path = dir.file("game.hdm");
  format_volume(path, KIND_2HD);
  std::string before = read_file(path);
  {
    HeldImage held(path, "write");
    ASSERT_TRUE(held.held());
    RunResult r = run_piped({"--drive-b", path}, VIEW, dir.path());
    EXPECT_EQ(one_line(r.err), in_use("cntl.sv", {held.pid()}) + " A\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(read_file(path) == before) << "written while held";
  }
  RunResult r = run_piped({"--drive-b", path}, VIEW, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(path) != before) << "no save created once it let go";
}

// Run as an ordinary user, minueta cannot see the descriptors of root's programs: a writer of
// root's is passed over without a word, and the user's own writer is still found.
TEST(HeldFile, AnotherUsersWriterIsNotSeen) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to hold the file as another user";
  for (On on : {On::folder, On::raw_image}) {
    SCOPED_TRACE(name_of(on));
    Drive d(on, 0666);
    HeldImage roots(d.held, "write");
    ASSERT_TRUE(roots.held());
    {
      HeldImage own(d.held, "write", become_nobody);
      ASSERT_TRUE(own.held());
      EXPECT_EQ(one_line(d.run(CHANGE, become_nobody).err), in_use(d.shown, {own.pid()}) + " A\n");
    }
    RunResult r = d.run(CHANGE, become_nobody);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(d.save() == stored_save());
  }
}

}  // namespace
