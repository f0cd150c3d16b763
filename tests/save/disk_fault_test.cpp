// Faults injected into every call drive B makes on its drive during a load and a store.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/dos/system.h"
#include "save/record.h"
#include "tests/support/fault_drive.h"
#include "tests/support/fields.h"
#include "tests/support/images.h"
#include "tests/support/in_process.h"

namespace {

using DiskFault = InProcessDrive;

int fail_kind = -1;  // the kind whose nth call fails with EIO; -1 for none
int fail_nth = 0;
bool fault_fired = false;

std::string original(size_t size = 5699) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 11 + 5);
  return bytes;
}

// From here on, drive B's calls are counted by kind, and the nth of `kind` fails (-1: none).
FaultDrive& inject(int kind = -1, int nth = 0) {
  FaultDrive& d = around_the_folder();
  fail_kind = kind;
  fail_nth = nth;
  fault_fired = false;
  d.before = [&d](CallKind k) {
    if (k != fail_kind || d.calls_of[k] != fail_nth) return host::DriveError{};
    fault_fired = true;
    return io_error();
  };
  return d;
}

// The keys that the next disk prompts and error prompts read, in place of what is left.
void keys(const std::string& typed) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(p[1]);
  dup2(p[0], 0);
  close(p[0]);
  dos::sys().keyboard.piped_in.clear();
  dos::sys().keyboard.piped_in_pos = 0;
}

void clear_standard_error() {
  ASSERT_EQ(ftruncate(2, 0), 0);
  lseek(2, 0, SEEK_SET);
}

// Fails each call of each kind in turn, one per run of `attempt`, which must then end at the
// prompt with `line` and leave the file as `check` wants. Every kind in `kinds` fails at least
// once: a load or a store that stops making one of them has lost a step.
void fail_every_call(const std::string& err_file, const std::vector<CallKind>& kinds,
                     const std::function<void()>& prepare, const std::function<void()>& attempt,
                     const std::string& line,
                     const std::function<void(const std::string&)>& check) {
  for (CallKind kind : kinds) {
    int faults = 0;
    for (int nth = 1;; ++nth) {
      prepare();
      clear_standard_error();
      inject(kind, nth);
      std::string what = std::string(KIND_NAMES[kind]) + " " + std::to_string(nth);
      bool ended = false;
      try {
        attempt();
      } catch (const ProcessEnded& end) {
        EXPECT_EQ(end.status, dos::STATUS_ABORT) << what;
        ended = true;
      }
      if (!fault_fired) {
        EXPECT_FALSE(ended) << what << ": ended with no fault";
        break;
      }
      EXPECT_TRUE(ended) << what << ": the fault went unreported";
      if (ended) ++faults;
      EXPECT_EQ(read_file(err_file), line) << what;
      check(what);
    }
    EXPECT_GE(faults, 1) << "no " << KIND_NAMES[kind] << " call failed";
  }
}

const char* const READ_LINE =
    "Error reading drive B: cntl.sv: Input/output error. Abort, Retry? A\n";
const char* const WRITE_LINE =
    "Error writing drive B: cntl.sv: Input/output error. Abort, Retry? A\n";

TEST_F(DiskFault, AnErrorAtAnyCallOfALoadIsReportedAndAborts) {
  fail_every_call(
      drive.file("stderr"), {OPEN, LOCK, INFO, READ, CLOSE}, [&] { write_file(save, original()); },
      [] { load_record(); }, READ_LINE,
      [&](const std::string& what) { EXPECT_EQ(read_file(save), original()) << what; });
}

// The file is put back before the prompt: whatever the answer, the save is as it was.
TEST_F(DiskFault, AnErrorAtAnyCallOfAStorePutsTheFileBack) {
  for (size_t size : {size_t{5699}, size_t{30}, size_t{9000}}) {
    std::string before = original(size);
    fail_every_call(
        drive.file("stderr"), {OPEN, LOCK, INFO, READ, WRITE, SYNC, CLOSE},
        [&] {
          write_file(save, before);
          keys("kk");
          inject();
          load_record();
          save_record.year_index = 9;
          save_record.month_week = 47;
          save_record.money = 16777216;
        },
        [] { store_record(); }, WRITE_LINE,
        [&](const std::string& what) {
          EXPECT_EQ(read_file(save), before) << size << ", " << what;
        });
  }
}

// A write that the disk loses, reported done: the read back finds it, and the save is as it was.
TEST_F(DiskFault, ALostWriteIsFoundByTheReadBack) {
  for (size_t size : {size_t{5699}, size_t{30}}) {
    write_file(save, original(size));
    clear_standard_error();
    FaultDrive& d = inject();
    load_record();
    save_record.money = 5;
    d.write = [](host::DriveFile&, uint64_t, const char*, size_t n, size_t* done) {
      *done = n;
      return host::DriveError{};
    };
    EXPECT_THROW(store_record(), ProcessEnded) << size;
    EXPECT_EQ(one_line(standard_error()),
              "Error writing drive B: cntl.sv: the data read back differs. Abort, Retry? A\n")
        << size;
    EXPECT_EQ(read_file(save), original(size)) << size;
  }
}

bool money_written = false;
bool put_back_lost = false;  // the put back's writes are lost rather than refused
size_t their_byte_at = 0;    // where another program writes a byte at the put back (0: none)

// The write that carries the money reaches the disk and then reports an error; every write after
// it fails, or is lost.
host::DriveError after_the_money(host::DriveFile& file, uint64_t at, const char* b, size_t n,
                                 size_t* done) {
  if (money_written) {
    if (their_byte_at != 0) {
      std::string path = dos::sys().drive_b.path + "/cntl.sv";
      std::string bytes = read_file(path);
      bytes[their_byte_at] = 0x77;
      write_file(path, bytes);
      their_byte_at = 0;
    }
    *done = n;
    return put_back_lost ? host::DriveError{} : io_error();
  }
  if (host::DriveError e = file.write_at(at, b, n, done)) return e;
  if (at <= MONEY_OFFSET && at + *done > MONEY_OFFSET) {
    money_written = true;
    return io_error();
  }
  return {};
}

// A put back that fails, or whose write is lost and so reads back wrong, is on the line, with
// the bytes still the store's: a byte another program writes meanwhile is theirs, not left.
TEST_F(DiskFault, APutBackThatFailsTooIsOnTheLine) {
  for (bool lost : {false, true})
    for (size_t theirs : {size_t{0}, size_t{30}}) {
      write_file(save, original());
      clear_standard_error();  // standard error holds this row's line alone
      FaultDrive& d = inject();
      load_record();
      save_record.money = 5;
      money_written = false;
      put_back_lost = lost;
      their_byte_at = theirs;
      d.write = after_the_money;
      EXPECT_THROW(store_record(), ProcessEnded);
      EXPECT_EQ(one_line(standard_error()),
                "Error writing drive B: cntl.sv: Input/output error; the save is part-written "
                "(bytes 51 to 54 left). Abort, Retry? A\n")
          << lost << ", their byte at " << theirs;
      std::string after = read_file(save);
      EXPECT_EQ(after.substr(MONEY_OFFSET, 4), std::string("\x05\x00\x00\x00", 4))
          << "the money stays as written";
      if (theirs != 0) {
        EXPECT_EQ(after[theirs], 0x77) << lost << ": their byte was undone";
      }
    }
}

int writes_done = 0;
bool closed = false;
std::vector<int> delivered;
std::vector<bool> closed_when_delivered;

// Every signal that would end the process, not only the keyboard's, and the fault signals as
// another process sends them.
const int HELD[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                    SIGPIPE, SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,  SIGILL};

void raise_at_the_first_write() {
  if (writes_done++ == 0)
    for (int sig : HELD) kill(getpid(), sig);
}

TEST_F(DiskFault, EndingSignalsWaitUntilTheStoreIsDone) {
  write_file(save, original());
  load_record();
  save_record.money = 77;
  struct sigaction sa {};
  sa.sa_handler = [](int sig) {
    delivered.push_back(sig);
    closed_when_delivered.push_back(closed);
  };
  std::vector<struct sigaction> old(std::size(HELD));
  for (size_t i = 0; i < std::size(HELD); ++i) sigaction(HELD[i], &sa, &old[i]);
  FaultDrive& d = around_the_folder();
  d.write = [](host::DriveFile& file, uint64_t at, const char* b, size_t n, size_t* done) {
    raise_at_the_first_write();
    return file.write_at(at, b, n, done);
  };
  d.after_close = [] {
    closed = true;
    return host::DriveError{};
  };
  store_record();
  for (size_t i = 0; i < std::size(HELD); ++i) sigaction(HELD[i], &old[i], nullptr);
  EXPECT_EQ(delivered.size(), std::size(HELD));
  for (size_t i = 0; i < delivered.size(); ++i)
    EXPECT_TRUE(closed_when_delivered[i]) << "signal " << delivered[i] << " came before the close";
  EXPECT_EQ(read_file(save).substr(MONEY_OFFSET, 4), std::string("\x4d\x00\x00\x00", 4));
}

}  // namespace

namespace {

// Interrupted calls are the host's to retry: a test of the program under strace's injection.
TEST_F(DiskFault, ShortTransfersStillStoreTheWholeRecord) {
  write_file(save, original());
  load_record();
  save_record.money = 16777216;
  // Reads move at most five bytes, writes at most seven.
  FaultDrive& d = around_the_folder();
  d.read = [](host::DriveFile& file, uint64_t at, char* b, size_t n, size_t* got) {
    return file.read_at(at, b, n < 5 ? n : 5, got);
  };
  d.write = [](host::DriveFile& file, uint64_t at, const char* b, size_t n, size_t* done) {
    return file.write_at(at, b, n < 7 ? n : 7, done);
  };
  store_record();
  std::string expected = original();
  expected.replace(MONEY_OFFSET, 4, std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(read_file(save), expected);
  save_record = SaveRecord{};
  load_record();
  EXPECT_EQ(uint32_t{save_record.money}, 16777216u);
}

}  // namespace

namespace {

// A terminal to answer the prompts on, with the keys typed in advance.
void on_terminal(const std::string& typed) {
  keys(typed);
  dos::System& s = dos::sys();
  s.screen.console = std::make_unique<pc98::Console>();
  s.screen.renderer = std::make_unique<host::Renderer>();
  s.keyboard.keys = std::make_unique<host::KeyDecoder>();
  s.keyboard.is_terminal = true;
}

// The file with the three fields set as the changes below set them.
std::string with_new_fields(std::string bytes) {
  if (bytes.size() < RECORD_SIZE) bytes.resize(RECORD_SIZE, '\0');
  bytes.replace(YEAR_OFFSET, 2, std::string("\x09\x00", 2));
  bytes.replace(MONTH_WEEK_OFFSET, 2, std::string("\x2f\x00", 2));
  bytes.replace(MONEY_OFFSET, 4, std::string("\x00\x00\x00\x01", 4));
  return bytes;
}

void change_fields() {
  save_record.year_index = 9;
  save_record.month_week = 47;
  save_record.money = 16777216;
}

// Runs a store; true when it ended at the disk-error prompt, which must be by Abort.
bool store_aborted(const char* what) {
  try {
    store_record();
  } catch (const ProcessEnded& end) {
    EXPECT_EQ(end.status, dos::STATUS_ABORT) << what;
    return true;
  }
  return false;
}

std::string save_path() { return dos::sys().drive_b.path + "/cntl.sv"; }

const char* const CHANGED_LINE =
    "Error writing drive B: cntl.sv was changed by another program since it was read. "
    "Abort, Retry? A\n";

// Between the load and the store another program writes the file. The store refuses, writing
// nothing, when the part the load read is no longer what it saw.
TEST_F(DiskFault, AStoreNeverUndoesAnotherProgramsChange) {
  struct Case {
    const char* what;
    size_t size;
    std::function<void(std::string&)> change;
    bool refused;
  };
  const Case cases[] = {
      {"nothing", 5699, [](std::string&) {}, false},
      {"a byte of the record", 5699, [](std::string& b) { b[3000] ^= 1; }, true},
      {"a field", 5699, [](std::string& b) { b[MONEY_OFFSET] ^= 1; }, true},
      {"the record cut short", 5699, [](std::string& b) { b.resize(5000); }, true},
      {"bytes appended past the record", 5699, [](std::string& b) { b += "more"; }, false},
      {"a byte past the record", 9000, [](std::string& b) { b[6000] ^= 1; }, false},
      {"a long file cut to the record", 9000, [](std::string& b) { b.resize(5699); }, false},
      {"a byte appended to a short file", 30, [](std::string& b) { b += 'x'; }, true},
      {"a short file cut shorter", 30, [](std::string& b) { b.resize(29); }, true},
      {"an empty file written", 0, [](std::string& b) { b = "new"; }, true},
  };
  for (const Case& c : cases) {
    keys("kk");
    write_file(save, original(c.size));
    load_record();
    std::string other = original(c.size);
    c.change(other);
    write_file(save, other);
    change_fields();
    bool ended = store_aborted(c.what);
    EXPECT_EQ(ended, c.refused) << c.what;
    EXPECT_EQ(read_file(save), c.refused ? other : with_new_fields(other)) << c.what;
  }
  EXPECT_NE(one_line(standard_error()).find(CHANGED_LINE), std::string::npos);
}

// Another program writes the file between the reads of a load, after one of them met its end:
// what the load read is then no file that ever was (its first fields empty, the rest the other
// program's bytes), and a store of it would move those bytes. The store refuses, writing
// nothing.
TEST_F(DiskFault, ALoadThatMetTheEndBeforeTheFileGrewIsNoBaseForAStore) {
  struct Case {
    size_t size;
    int read;  // the read before which the other program writes: the one after the end is met
  };
  static int due = 0;
  for (const Case& c : {Case{0, 2}, Case{0, 4}, Case{30, 7}}) {
    write_file(save, original(c.size));
    clear_standard_error();
    FaultDrive& d = inject();
    due = c.read;
    d.before = [&d](CallKind kind) {
      if (kind == READ && d.calls_of[READ] == due) write_file(save_path(), std::string(100, 'x'));
      return host::DriveError{};
    };
    load_record();
    change_fields();
    EXPECT_TRUE(store_aborted("a load of a file that grew")) << c.size << ", read " << c.read;
    EXPECT_EQ(one_line(standard_error()), CHANGED_LINE) << c.size << ", read " << c.read;
    EXPECT_TRUE(read_file(save) == std::string(100, 'x')) << c.size << ", read " << c.read;
  }
}

// An empty save is loaded, and another program writes it after the load's reads, as the load
// closes it. The store refuses while their bytes are there; once they have put an empty file in
// its place, the file is again what the load saw, and the store writes into it, over nothing
// of theirs.
TEST_F(DiskFault, AWriteAtTheLoadsCloseIsNoPartOfWhatItSaw) {
  const std::string theirs = std::string(2530, '\0') + std::string(15, 'y');
  for (bool replaced : {false, true}) {
    write_file(save, "");
    clear_standard_error();
    FaultDrive& d = inject();
    d.before = [&d, &theirs](CallKind kind) {
      if (kind == CLOSE && d.calls_of[CLOSE] == 1) write_file(save_path(), theirs);
      return host::DriveError{};
    };
    load_record();
    d.before = nullptr;
    if (replaced) {
      ASSERT_EQ(unlink(save.c_str()), 0);
      write_file(save, "");
    }
    change_fields();
    EXPECT_EQ(store_aborted("a store after a write at the load's close"), !replaced) << replaced;
    EXPECT_EQ(one_line(standard_error()), replaced ? "" : CHANGED_LINE) << replaced;
    EXPECT_EQ(read_file(save), replaced ? with_new_fields("") : theirs) << replaced;
  }
}

size_t their_offset = 0;  // where another program writes one byte while the store syncs

// Another program writes a byte while the store runs, between its calls. Outside the fields it
// stays, and the store is done; inside them the read back differs, and the put back leaves
// that byte as the other program wrote it and puts back the rest.
TEST_F(DiskFault, AnotherProgramsWriteDuringAStoreIsNeverUndone) {
  struct Case {
    size_t offset;
    const char* line;  // empty: stored
  };
  const Case cases[] = {
      {3000, ""},
      {YEAR_OFFSET + 1, CHANGED_LINE},
  };
  for (const Case& c : cases) {
    write_file(save, original());
    clear_standard_error();
    FaultDrive& d = inject();
    load_record();
    change_fields();
    their_offset = c.offset;
    d.before = [](CallKind kind) {
      if (kind == SYNC) {
        std::string bytes = read_file(save_path());
        bytes[their_offset] = 0x77;
        write_file(save_path(), bytes);
      }
      return host::DriveError{};
    };
    bool ended = store_aborted("another program's write");
    EXPECT_EQ(ended, *c.line != '\0') << c.offset;
    EXPECT_EQ(one_line(standard_error()), c.line) << c.offset;
    std::string expected = *c.line != '\0' ? original() : with_new_fields(original());
    expected[c.offset] = 0x77;
    EXPECT_TRUE(read_file(save) == expected) << c.offset;
  }
}

// Another program writes a byte after the store compared the file with the load, before the
// write that carries the fields and the bytes between them. The bytes are read again just
// before that write: the store refuses and leaves the other program's byte, between the fields
// or in one; in a short file's extension it is the store's own zeros that read back wrong.
TEST_F(DiskFault, AWriteAfterTheCompareIsFoundBeforeTheFieldsGo) {
  struct Case {
    size_t size, offset;
    const char* line;
  };
  const Case cases[] = {
      {5699, 30, CHANGED_LINE},
      {5699, MONEY_OFFSET + 1, CHANGED_LINE},
      {30, 40,
       "Error writing drive B: cntl.sv: the data read back differs; the save is part-written "
       "(bytes 30 to 5698 left). Abort, Retry? A\n"},
  };
  for (const Case& c : cases) {
    write_file(save, original(c.size));
    clear_standard_error();
    load_record();
    change_fields();
    their_offset = c.offset;
    static bool wrote;
    wrote = false;
    // The compare reads from the start; the next read starts at the first field.
    inject().read = [](host::DriveFile& file, uint64_t at, char* b, size_t n, size_t* got) {
      if (at == YEAR_OFFSET && !wrote) {
        wrote = true;
        std::string bytes = read_file(save_path());
        bytes[their_offset] = 0x77;
        write_file(save_path(), bytes);
      }
      return file.read_at(at, b, n, got);
    };
    EXPECT_TRUE(store_aborted("a write after the compare")) << c.offset;
    EXPECT_EQ(one_line(standard_error()), c.line) << c.offset;
    std::string theirs = read_file(save);
    ASSERT_GT(theirs.size(), c.offset);
    EXPECT_EQ(theirs[c.offset], 0x77) << c.offset << ": their byte was written over";
    if (c.size == 5699) {
      std::string expected = original();
      expected[c.offset] = 0x77;
      EXPECT_TRUE(theirs == expected) << c.offset;
    }
  }
}

TEST_F(DiskFault, ASaveRemovedSinceItWasReadIsNotWrittenAfresh) {
  write_file(save, original());
  load_record();
  unlink(save.c_str());
  change_fields();
  EXPECT_THROW(store_record(), ProcessEnded);
  EXPECT_EQ(one_line(standard_error()), CHANGED_LINE);
  EXPECT_EQ(read_file(save), "") << "created empty by the open, and left so";
}

int locks = 0;

TEST_F(DiskFault, RetryComparesAgain) {
  locks = 0;
  write_file(save, original());
  load_record();
  std::string other = original();
  other[100] ^= 1;
  write_file(save, other);
  change_fields();
  on_terminal("kr");
  // The other program puts its change back while the prompt waits.
  around_the_folder().before = [](CallKind kind) {
    if (kind == LOCK && ++locks == 2) write_file(save_path(), original());
    return host::DriveError{};
  };
  store_record();
  EXPECT_EQ(locks, 2);
  EXPECT_EQ(read_file(save), with_new_fields(original()));
}

TEST_F(DiskFault, AStoreInUseByAnotherProgram) {
  write_file(save, original());
  load_record();
  int held = open(save.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  change_fields();
  EXPECT_THROW(store_record(), ProcessEnded);
  close(held);
  EXPECT_EQ(one_line(standard_error()),
            "Error writing drive B: cntl.sv: in use by another program. Abort, Retry? A\n");
  EXPECT_EQ(read_file(save), original());
}

// Opens counted, the first with another program's doing just before it, the nth failing.
int opens = 0;
void (*at_first_open)() = nullptr;
int failing_open = 0;  // 0 for none
host::DriveError counted_open(CallKind kind) {
  if (kind != OPEN) return {};
  if (++opens == 1 && at_first_open != nullptr) at_first_open();
  return opens == failing_open ? io_error() : host::DriveError{};
}

// From here on, drive B's opens are counted from 0.
FaultDrive& count_opens(void (*first)() = nullptr, int failing = 0) {
  opens = 0;
  at_first_open = first;
  failing_open = failing;
  FaultDrive& d = around_the_folder();
  d.before = counted_open;
  return d;
}

// Another program renames or writes the save between the listing and the open: the load looks
// again and reads that file, and makes no empty one beside it.
TEST_F(DiskFault, ASaveMovedBetweenTheListingAndTheOpenIsLookedForAgain) {
  struct Case {
    const char* what;
    bool there_at_first;
    void (*meanwhile)();
    const char* found;  // the one name left on the drive
  };
  const Case cases[] = {
      {"renamed to capitals", true,
       [] {
         std::string dir = dos::sys().drive_b.path;
         rename((dir + "/cntl.sv").c_str(), (dir + "/CNTL.SV").c_str());
       },
       "CNTL.SV"},
      {"written where there was none", false, [] { write_file(save_path(), original(40)); },
       "cntl.sv"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dos::sys().drive_b.path = dir.path();
    if (c.there_at_first) write_file(dir.file("cntl.sv"), original(40));
    count_opens(c.meanwhile);
    save_record = SaveRecord{};
    load_record();
    std::string expected = original(40) + std::string(RECORD_SIZE - 40, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&save_record), sizeof save_record),
              expected)
        << c.what;
    EXPECT_EQ(read_file(dir.file(c.found)), original(40)) << c.what;
    EXPECT_EQ(
        access(dir.file(std::string(c.found) == "cntl.sv" ? "CNTL.SV" : "cntl.sv").c_str(), F_OK),
        -1)
        << c.what << ": no file beside it";
  }
}

int reads = 0;

// The file gets shorter while the prompt waits: what the first try read must not stay.
TEST_F(DiskFault, RetryOfALoadGivesWhatAFirstLoadGives) {
  reads = 0;
  write_file(save, original(9000));
  on_terminal("kr");
  around_the_folder().before = [](CallKind kind) {
    if (kind != READ || ++reads != 7) return host::DriveError{};
    // the last field's read
    write_file(save_path(), original(53));
    return io_error();
  };
  load_record();
  std::string expected = original(53) + std::string(RECORD_SIZE - 53, '\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&save_record), sizeof save_record), expected);
}

int put_back_write_failures = 0;

// A short save loaded through the host's own calls and its fields changed, with a terminal
// whose keys answer what the store will ask.
void short_save_changed_on_terminal(const std::string& save, const std::string& typed) {
  write_file(save, original(30));
  keys("k");
  around_the_folder();
  load_record();
  change_fields();
  on_terminal(typed);
}

// A store fails part-way: its first write of a field gets half its bytes on the disk.
bool field_write_failed = false;
host::DriveError half_of_the_first_field_write(host::DriveFile& file, uint64_t at, const char* b,
                                               size_t n, size_t* done) {
  if (!field_write_failed && at <= YEAR_OFFSET && at + n > YEAR_OFFSET) {
    field_write_failed = true;
    size_t half;
    file.write_at(at, b, n - n / 2, &half);
    return io_error();
  }
  return file.write_at(at, b, n, done);
}

void fail_half_of_the_first_field_write(
    std::function<host::DriveError(host::DriveFile&, uint64_t, const char*, size_t, size_t*)>
        write = half_of_the_first_field_write) {
  field_write_failed = false;
  the_folder().write = std::move(write);
}

// Retry after a store failed part-way: put back, compared again, then written whole.
TEST_F(DiskFault, RetryAfterAStoreFailedPartWay) {
  for (int failing_put_backs : {0, 1}) {
    put_back_write_failures = failing_put_backs;
    short_save_changed_on_terminal(save, failing_put_backs == 0 ? "kr" : "krr");
    fail_half_of_the_first_field_write(
        [](host::DriveFile& file, uint64_t at, const char* b, size_t n, size_t* done) {
          if (field_write_failed && put_back_write_failures > 0) {
            --put_back_write_failures;
            return io_error();
          }
          return half_of_the_first_field_write(file, at, b, n, done);
        });
    store_record();
    EXPECT_EQ(put_back_write_failures, 0);
    EXPECT_EQ(read_file(save), with_new_fields(original(30))) << failing_put_backs;
  }
}

int put_back_writes = 0;
bool put_back_tried = false;
bool left_unreadable = false;  // the read of what the failed put back left fails too
int listings = 0;
void (*meanwhile)() = nullptr;  // another program's doing while the prompt waits
std::string file_after;         // what the file must then hold

// The rows the disk-error line takes on the console, as text.
std::string error_rows() {
  std::string text;
  for (int r = 22; r < 24; ++r) {
    for (int c = 0; c < pc98::COLUMNS; ++c)
      text += static_cast<char>(dos::sys().screen.console->cell(r, c).code);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
  }
  return text;
}

// The put back fails and the prompt waits without the lock. A Retry puts back only over what
// the failed try left: never over another program's write or file, nor over what it could not
// read.
TEST_F(DiskFault, RetryNeverPutsBackOverWhatItDidNotLeave) {
  const char* const changed_rows =
      "Error writing drive B: cntl.sv was changed by another program since it was\n"
      "read; the save is part-written. Abort, Retry?\n";
  const char* const theirs_rows =
      "Error writing drive B: cntl.sv was changed by another program since it was\n"
      "read. Abort, Retry?\n";
  struct Case {
    const char* what;
    void (*meanwhile)();
    bool unreadable;
    const char* rows;
  };
  const Case cases[] = {
      {"another program writes it",
       [] {
         file_after = original(40);
         write_file(save_path(), file_after);
       },
       false, theirs_rows},
      {"another program puts a copy of it in its place",
       [] {
         file_after = read_file(save_path());
         write_file(save_path() + ".new", file_after);
         rename((save_path() + ".new").c_str(), save_path().c_str());
       },
       false, changed_rows},
      {"what was left could not be read", [] { file_after = read_file(save_path()); }, true,
       "Error writing drive B: cntl.sv: Input/output error; the save is part-written.\n"
       "Abort, Retry?\n"},
  };
  for (const Case& c : cases) {
    listings = 0;
    put_back_writes = 0;
    put_back_tried = false;
    left_unreadable = c.unreadable;
    meanwhile = c.meanwhile;
    short_save_changed_on_terminal(save, "kra");
    fail_half_of_the_first_field_write(
        [](host::DriveFile& file, uint64_t at, const char* b, size_t n, size_t* done) {
          if (!field_write_failed) return half_of_the_first_field_write(file, at, b, n, done);
          if (listings == 2) ++put_back_writes;  // the Retry's
          put_back_tried = true;
          return io_error();
        });
    the_folder().before = [](CallKind kind) {
      if (kind == READ && put_back_tried && left_unreadable) return io_error();
      if (kind == LIST && ++listings == 2) meanwhile();  // the Retry's
      return host::DriveError{};
    };
    EXPECT_TRUE(store_aborted(c.what)) << c.what << ": the store went on";
    EXPECT_EQ(listings, 2) << c.what;
    EXPECT_EQ(put_back_writes, 0) << c.what << ": the Retry wrote";
    EXPECT_EQ(error_rows(), c.rows) << c.what;
    EXPECT_EQ(read_file(save), file_after) << c.what;
    EXPECT_NE(file_after, original(30)) << c.what << ": not as it was, as the line says";
  }
}

// The put back cut the short file back to its length; while the prompt waits, another program
// appends a byte that is zero, as the cut extension's were. A Retry must not cut it again.
TEST_F(DiskFault, RetryNeverCutsWhatAnotherProgramAppended) {
  listings = 0;
  short_save_changed_on_terminal(save, "kra");
  fail_half_of_the_first_field_write(
      [](host::DriveFile& file, uint64_t at, const char* b, size_t n, size_t* done) {
        if (!field_write_failed) return half_of_the_first_field_write(file, at, b, n, done);
        return io_error();  // every put back's write too
      });
  the_folder().before = [](CallKind kind) {
    if (kind == LIST && ++listings == 2) {  // the Retry's
      file_after = read_file(save_path()) + std::string(1, '\0');
      write_file(save_path(), file_after);
    }
    return host::DriveError{};
  };
  EXPECT_TRUE(store_aborted("appended"));
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(file_after.size(), 31u) << "the first put back cut the extension";
  EXPECT_EQ(read_file(save), file_after);
}

// The put back gave the year's bytes back, but its sync failed: the save is part-written.
// While the prompt waits, another program cuts the file short and writes there the very byte
// the store had written. The Retry finds it the same as the store's, but it is theirs now.
TEST_F(DiskFault, RetryNeverPutsBackAByteItGaveBackAlready) {
  listings = 0;
  short_save_changed_on_terminal(save, "kra");
  the_folder().before = [](CallKind kind) {
    if (kind == LIST && ++listings == 2) {  // the Retry's
      file_after = original(16);
      file_after[YEAR_OFFSET + 1] = 0;  // as the store wrote it
      write_file(save_path(), file_after);
    }
    return kind == SYNC && listings < 2 ? io_error() : host::DriveError{};
  };
  EXPECT_TRUE(store_aborted("written as the store wrote it"));
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(read_file(save), file_after);
  EXPECT_EQ(error_rows(),
            "Error writing drive B: cntl.sv was changed by another program since it was\n"
            "read. Abort, Retry?\n");
}

// The put back could not cut the extension; while the prompt waits another program writes a
// byte in it, then, before the next Retry, a zero there again: the extension holds only zeros
// and the store's bytes once more, but it is no longer the store's to cut.
TEST_F(DiskFault, RetryNeverCutsAnExtensionAnotherProgramWroteIn) {
  listings = 0;
  short_save_changed_on_terminal(save, "krra");
  fail_half_of_the_first_field_write();
  the_folder().before = [](CallKind kind) {
    if (kind == LIST && ++listings >= 2) {  // the Retries'
      std::string bytes = read_file(save_path());
      bytes[100] = listings == 2 ? 'Z' : '\0';
      write_file(save_path(), bytes);
    }
    // The first put back's writes and its cut.
    return kind == WRITE && field_write_failed && listings < 2 ? io_error() : host::DriveError{};
  };
  EXPECT_TRUE(store_aborted("an extension written in"));
  EXPECT_EQ(listings, 3);
  std::string expected = original(30);
  expected.resize(RECORD_SIZE, '\0');
  EXPECT_TRUE(read_file(save) == expected) << "the fields given back, the extension left";
}

int closes = 0;
void (*after_close)() = nullptr;  // another program's doing once the failed close let the lock go

// The store read back whole, then its close fails and lets the lock go. The put back must find
// the store there: never undo another program's write, and a Retry still puts back when the
// open for that failed.
TEST_F(DiskFault, ACloseThatFailsAfterTheStoreReadBack) {
  struct Case {
    const char* what;
    void (*meanwhile)();
    int failing_open;
    std::string file_after;  // empty: the store done on the Retry
    const char* rows;        // the last line, as the console shows it
  };
  const std::string theirs(100, 'x');
  const Case cases[] = {
      {"another program writes it", [] { write_file(save_path(), std::string(100, 'x')); }, 0,
       theirs,
       "Error writing drive B: cntl.sv was changed by another program since it was\n"
       "read. Abort, Retry?\n"},
      {"the open to put back fails", [] {}, 2, "", nullptr},
  };
  for (const Case& c : cases) {
    closes = 0;
    after_close = c.meanwhile;
    short_save_changed_on_terminal(save, "kra");
    FaultDrive& d = count_opens(nullptr, c.failing_open);
    d.after_close = [] {
      if (++closes > 1) return host::DriveError{};
      after_close();
      return io_error();
    };
    bool ended = store_aborted(c.what);
    EXPECT_EQ(ended, !c.file_after.empty()) << c.what;
    EXPECT_EQ(read_file(save), c.file_after.empty() ? with_new_fields(original(30)) : c.file_after)
        << c.what;
    if (ended && c.rows != nullptr) {
      EXPECT_EQ(error_rows(), c.rows) << c.what;
    }
  }
}

// The first put back goes through the store's own descriptor: a failing look at which file it
// is must not leave the save part-written.
TEST_F(DiskFault, APutBackThroughTheStoresOwnDescriptorAsksNotWhichFile) {
  short_save_changed_on_terminal(save, "kra");
  FaultDrive& d = count_opens();
  fail_half_of_the_first_field_write();
  d.before = [](CallKind kind) {
    counted_open(kind);
    // after the failed write, before the Retry's open
    return kind == INFO && field_write_failed && opens == 1 ? io_error() : host::DriveError{};
  };
  try {
    store_record();
  } catch (const ProcessEnded&) {
    ADD_FAILURE() << "ended at\n" << error_rows();
  }
  EXPECT_EQ(read_file(save), with_new_fields(original(30)));
}

// Drive B the image, its save loaded and the fields changed.
void load_image_and_change(const std::string& image) {
  dos::sys().drive_b.path = image;
  dos::sys().drive_b.is_image = true;
  keys("k");
  around_the_folder();
  load_record();
  change_fields();
}

int image_writes = 0;
int image_writes_kept = 0;  // the image file's writes that reach the image before the rest fail

// On an image the store and its put back fail once some sectors of the store are on it; the
// Retry must compare with what the image holds, not the handle's copy, and store whole.
TEST_F(DiskFault, RetryOnAnImageFindsWhatThePutBackLeftOnIt) {
  for (int kept : {1, 2, 3, 4, 5, 6}) {
    std::string image = drive.file("b.hdm");
    write_file(image, make_volume(KIND_2HD, {{"cntl.sv", original(30)}}));
    load_image_and_change(image);
    on_terminal("kra");
    image_writes = 0;
    image_writes_kept = kept;
    FaultDrive& d = count_opens();
    d.write = [](host::DriveFile& file, uint64_t at, const char* b, size_t n, size_t* done) {
      if (opens <= 1 && ++image_writes > image_writes_kept)  // until the Retry's open
        return io_error();
      return file.write_at(at, b, n, done);
    };
    try {
      store_record();
    } catch (const ProcessEnded&) {
      ADD_FAILURE() << kept << " writes kept: ended at\n" << error_rows();
    }
    EXPECT_EQ(get_file(image, "cntl.sv"), with_new_fields(original(30))) << kept;
    std::string report;
    EXPECT_TRUE(fsck_clean(image, &report)) << kept << "\n" << report;
  }
}

bool image_sync_failed = false, image_write_failed = false;

// A growing store on an image whose sync fails; its undo cuts the extension, but an image's
// cut is carried out only by the sync, whose first write fails, and the read back after it
// fails too. The extension is still the store's: the Retry cuts it and stores whole, rather
// than taking it for another program's.
TEST_F(DiskFault, AnUndoWhoseCutWasNeverWrittenLeavesTheExtensionItsOwn) {
  std::string image = drive.file("b.hdm");
  write_file(image, make_volume(KIND_2HD, {{"cntl.sv", original(30)}}));
  load_image_and_change(image);
  on_terminal("kra");
  image_sync_failed = image_write_failed = false;
  // Until the Retry's open.
  FaultDrive& d = count_opens();
  d.before = [](CallKind kind) {
    if (host::DriveError e = counted_open(kind)) return e;
    if (kind != SYNC || opens > 1) return host::DriveError{};
    image_sync_failed = true;
    return io_error();
  };
  d.write = [](host::DriveFile& file, uint64_t at, const char* b, size_t n, size_t* done) {
    if (opens > 1 || !image_sync_failed) return file.write_at(at, b, n, done);
    image_write_failed = true;
    return io_error();
  };
  d.read = [](host::DriveFile& file, uint64_t at, char* b, size_t n, size_t* got) {
    if (opens <= 1 && image_write_failed) return io_error();
    return file.read_at(at, b, n, got);
  };
  try {
    store_record();
  } catch (const ProcessEnded&) {
    ADD_FAILURE() << "ended at\n" << error_rows();
  }
  EXPECT_TRUE(image_write_failed);
  EXPECT_EQ(get_file(image, "cntl.sv"), with_new_fields(original(30)));
  std::string report;
  EXPECT_TRUE(fsck_clean(image, &report)) << report;
}

uint64_t their_image_offset = 0;  // where in the image their byte of the save lies
int image_reads_since = -1;       // the image's reads since the store read that byte's sector

// Another program writes a byte of the save in the image, between the fields or in one, after
// the store compared the save with the load and before its sectors go. The sync reads the
// sectors again and finds them changed: the store refuses, as in a folder, their byte stays, and
// nothing of the store's is left to call the save part-written.
TEST_F(DiskFault, AnotherProgramsByteBetweenTheFieldsStaysInAnImage) {
  for (size_t offset : {size_t{30}, YEAR_OFFSET}) {
    std::string image = drive.file("b.hdm");
    write_file(image, make_volume(KIND_2HD, {{"cntl.sv", original()}}));
    RawLayout layout = raw_layout(read_file(image));
    unsigned first = file_clusters(image, "cntl.sv").front();
    their_image_offset = (layout.data_start + uint64_t{first - 2} * layout.sectors_per_cluster) *
                             layout.sector_size +
                         offset;
    load_image_and_change(image);
    keys("k");
    image_reads_since = -1;
    // The store's compare reads the sector; the next read is the sync's, of the volume.
    inject().read = [](host::DriveFile& file, uint64_t at, char* b, size_t n, size_t* got) {
      if (image_reads_since >= 0 && image_reads_since++ == 0) {
        std::string bytes = read_file(dos::sys().drive_b.path);
        bytes[their_image_offset] = 0x77;
        write_file(dos::sys().drive_b.path, bytes);
      }
      if (at <= their_image_offset && their_image_offset < at + n && image_reads_since < 0)
        image_reads_since = 0;
      return file.read_at(at, b, n, got);
    };
    clear_standard_error();
    EXPECT_TRUE(store_aborted("a write between the fields in an image")) << offset;
    EXPECT_EQ(image_reads_since > 0, true) << offset << ": the other program never wrote";
    EXPECT_EQ(one_line(standard_error()),
              "Error writing drive B: CNTL.SV was changed by another program since it was read. "
              "Abort, Retry? A\n")
        << offset;
    std::string expected = original();
    expected[offset] = 0x77;
    EXPECT_TRUE(get_file(image, "cntl.sv") == expected)
        << offset << ": their byte was written over";
    std::string report;
    EXPECT_TRUE(fsck_clean(image, &report)) << offset << "\n" << report;
  }
}

int directory_syncs = 0;

// A file this run creates counts only once its name is on the disk too.
TEST_F(DiskFault, ANewFileIsSyncedIntoItsDirectory) {
  directory_syncs = 0;
  FaultDrive& d = around_the_folder();
  d.before = [](CallKind kind) {
    if (kind == NAMES) ++directory_syncs;
    return host::DriveError{};
  };
  load_record();  // creates it
  EXPECT_EQ(directory_syncs, 1);
  change_fields();
  store_record();
  EXPECT_EQ(directory_syncs, 1) << "already there";
  d.before = [](CallKind kind) { return kind == NAMES ? io_error() : host::DriveError{}; };
  unlink(save.c_str());
  EXPECT_THROW(load_record(), ProcessEnded);
  EXPECT_EQ(one_line(standard_error()),
            "Error writing drive B: cntl.sv: Input/output error. Abort, Retry? A\n");
}

}  // namespace

namespace {

// Every file a load or a store opens on an image is closed, and once.
TEST_F(DiskFault, AnImagesFileIsClosedOnceForEachOpen) {
  std::string image = drive.file("b.hdm");
  write_file(image, make_volume(KIND_2HD, {{"cntl.sv", original(30)}}));
  dos::sys().drive_b.path = image;
  dos::sys().drive_b.is_image = true;
  FaultDrive& d = around_the_folder();
  load_record();
  change_fields();
  store_record();
  EXPECT_GT(d.calls_of[OPEN], 0);
  EXPECT_EQ(d.calls_of[CLOSE], d.calls_of[OPEN]);
}

}  // namespace
