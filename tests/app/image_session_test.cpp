// Drive B inside a floppy image, through the real program: every session gives what the same
// session gives on a directory, mtools reads the stored file back, fsck.fat finds nothing, and no
// byte of the image changes outside the file's own sectors; every fault is the disk-error prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fields.h"
#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

constexpr size_t RECORD = 5699;
const std::string VIEW = "1kk3";
const std::string CHANGE = "2k2001\n2\n3\n44\nyk3";
const std::string VIEW_THEN_CHANGE = "1kk" + CHANGE;

struct Session {
  RunResult run;
  std::string file;  // cntl.sv after it
};

// The session on a directory holding the save (none: no save).
Session on_directory(const std::optional<std::string>& save, const std::string& keys) {
  TempDir dir;
  if (save) write_file(dir.file("cntl.sv"), *save);
  Session s{run_piped({"--drive-b", dir.path()}, keys, dir.path()), ""};
  s.file = read_file(dir.file("cntl.sv"));
  return s;
}

// The session on an image file holding `bytes`; the image as it leaves it.
struct ImageSession {
  RunResult run;
  std::string image;
};
ImageSession on_image(const std::string& bytes, const std::string& keys,
                      const std::function<void()>& before_exec = {}, mode_t mode = 0644) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string path = dir.file("game.img");
  write_file(path, bytes);
  chmod(path.c_str(), mode);
  RunResult r = run_piped({"--drive-b", path}, keys, dir.path(), before_exec);
  return ImageSession{r, read_file(path)};
}

using Case = FormatCase;

class EveryImage : public ::testing::TestWithParam<Case> {
 protected:
  const VolumeKind& kind() const { return *GetParam().kind; }
  Wrapped wrapped(const std::string& raw) const { return wrap(GetParam().wrap, raw, kind()); }

  // The session on the image and on a directory: the same screen, the same end, the same file.
  void same_as_directory(const std::string& raw, const std::optional<std::string>& save,
                         const std::string& keys, bool grows) {
    Wrapped w = wrapped(raw);
    ImageSession image = on_image(w.bytes, keys);
    Session dir = on_directory(save, keys);
    EXPECT_EQ(image.run.status, 0) << image.run.err;
    EXPECT_EQ(image.run.err, "");
    EXPECT_TRUE(image.run.out == dir.run.out) << "the screens differ";
    expect_stored(w, w.bytes, image.image, dir.file, grows);
  }
};

TEST_P(EveryImage, AStoreInPlaceBehindALabelAndALongName) {
  std::string save = patterned_bytes(RECORD + 300, 1);
  std::string raw =
      make_volume(kind(), {{"", ""}, {"A long file name.txt", "x"}, {"cntl.sv", save}, {"z", "z"}});
  same_as_directory(raw, save, CHANGE, false);
}

TEST_P(EveryImage, AShortSaveExtendedAroundAnotherFile) {
  std::string save = patterned_bytes(30, 2);
  std::string raw = make_volume(kind(), {{"cntl.sv", save},
                                         {"wall", patterned_bytes(1500)},
                                         {"gap", patterned_bytes(1100)},
                                         {"last", "z"},
                                         {"-gap", ""}});
  same_as_directory(raw, save, CHANGE, true);
}

TEST_P(EveryImage, AMissingSaveCreatedByTheViewThenStored) {
  std::string raw = make_volume(kind(), {{"other.dat", "abc"}});
  same_as_directory(raw, std::nullopt, VIEW_THEN_CHANGE, true);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryImage, ::testing::ValuesIn(every_format()),
                         format_case_name);

const std::string& a_save() {
  static const std::string save = patterned_bytes(RECORD, 5);
  return save;
}

const std::string& two_hd_with_save() {
  static const std::string raw = make_volume(KIND_2HD, {{"cntl.sv", a_save()}});
  return raw;
}

// Refused before the first byte changes, in every container that keeps its own layout.
void expect_refused(const std::string& raw, const std::string& keys, const std::string& err) {
  for (Wrap w : {Wrap::raw, Wrap::d88, Wrap::nfd_r1}) {
    Wrapped image = wrap(w, raw, KIND_2HD);
    ImageSession s = on_image(image.bytes, keys);
    EXPECT_EQ(one_line(s.run.err), err) << wrap_name(w);
    EXPECT_EQ(s.run.status, 3) << wrap_name(w);
    EXPECT_TRUE(s.image == image.bytes) << wrap_name(w) << ": changed";
  }
}

// A full disk is told in the host's words for a full disk, as under a directory.
TEST(ImageSession, AFullDiskIsRefusedAndTheImageUnchanged) {
  TempDir dir;
  write_file(dir.file("raw"), make_volume(KIND_2HD, {{"cntl.sv", "short"}}));
  put_file(dir.file("raw"), "filler", std::string((1221 - 3) * 1024, 'f'));
  expect_refused(read_file(dir.file("raw")), CHANGE,
                 "Error writing drive B: CNTL.SV: No space left on device. Abort, Retry? A\n");
}

TEST(ImageSession, AFullRootDirectoryIsRefusedAndTheImageUnchanged) {
  expect_refused(full_root_volume(), VIEW,
                 "Error writing drive B: cntl.sv: the root directory is full. Abort, Retry? A\n");
}

// A write-protected image: the view still works, and no store or create changes a byte.
void expect_protected(const char* what, Wrap wrap_as, const WrapOptions& options, mode_t mode,
                      const std::function<void()>& before_exec) {
  static const Session view = on_directory(a_save(), VIEW);
  Wrapped w = wrap(wrap_as, two_hd_with_save(), KIND_2HD, options);
  ImageSession shown = on_image(w.bytes, VIEW, before_exec, mode);
  EXPECT_EQ(shown.run.status, 0) << what << ": " << shown.run.err;
  EXPECT_TRUE(shown.run.out == view.run.out) << what;
  ImageSession changed = on_image(w.bytes, CHANGE, before_exec, mode);
  EXPECT_EQ(changed.run.err, "Error writing drive B: CNTL.SV: Write protect. Abort, Retry? A\n")
      << what;
  EXPECT_EQ(changed.run.status, 3) << what;
  EXPECT_TRUE(changed.image == w.bytes) << what;
  Wrapped empty = wrap(wrap_as, make_volume(KIND_2HD, {}), KIND_2HD, options);
  ImageSession created = on_image(empty.bytes, VIEW, before_exec, mode);
  EXPECT_EQ(created.run.err, "Error writing drive B: cntl.sv: Write protect. Abort, Retry? A\n")
      << what << ", no save";
  EXPECT_TRUE(created.image == empty.bytes) << what;
}

// The .d88 and .nfd flag, on an image file that could be written.
TEST(ImageSession, AWriteProtectedImageIsShownButNeverWritten) {
  WrapOptions protect;
  protect.protect = true;
  expect_protected(".d88 flag", Wrap::d88, protect, 0644, {});
  expect_protected(".nfd R0 flag", Wrap::nfd_r0, protect, 0644, {});
  expect_protected(".nfd R1 flag", Wrap::nfd_r1, protect, 0644, {});
}

// Run by an ordinary user, since root may write any file.
TEST(ImageSession, AnImageFileThatCannotBeWrittenIsShownButNeverWritten) {
  expect_protected("read-only raw image", Wrap::raw, {}, 0444, become_nobody);
}

// Refused at start with one line naming it and why, and never opened for writing.
TEST(ImageSession, AFileThatIsNoImageThisProgramReadsIsRefusedAtStart) {
  const std::string& raw = two_hd_with_save();
  std::string no_bpb = make_volume(KIND_1440, {{"cntl.sv", a_save()}});
  no_bpb.replace(0x0B, 19, std::string(19, '\0'));
  WrapOptions retry;
  retry.nfd_retry_sector = 300;
  struct Row {
    const char* what;
    std::string bytes, reason;
  } rows[] = {
      {"a text file", "not an image\n",
       "not a floppy image: neither .d88, .nfd nor .fdi, and not the size of a raw one"},
      {"a save file", a_save(),
       "not a floppy image: neither .d88, .nfd nor .fdi, and not the size of a raw one"},
      {"a raw image cut short", raw.substr(0, raw.size() - 512),
       "not a floppy image: neither .d88, .nfd nor .fdi, and not the size of a raw one"},
      {"a .d88 cut short", wrap(Wrap::d88, raw, KIND_2HD).bytes.substr(0, 700000),
       "a .d88 image cut short"},
      {"a 1.44 MB volume with no BPB", no_bpb,
       "a disk whose boot sector describes no FAT12 volume that fits it"},
      {"an .nfd R1 with a retry copy", wrap(Wrap::nfd_r1, raw, KIND_2HD, retry).bytes,
       "an .nfd R1 image with retry or diagnostic data, read differently by different programs"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    std::string path = dir.file("game.hdm");
    write_file(path, row.bytes);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
    RunResult r = run_piped({"--drive-b", path}, VIEW, dir.path());
    EXPECT_EQ(one_line(r.err), "minueta: drive B: cannot use '" + path + "': " + row.reason + "\n")
        << row.what;
    EXPECT_EQ(r.status, 2) << row.what;
    EXPECT_EQ(r.out, "") << row.what << ": the utility started";
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << row.what << ": opened for writing";
    close(watch);
    EXPECT_TRUE(read_file(path) == row.bytes) << row.what;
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

TEST(ImageSession, ABrokenChainOrAMissingSectorIsADiskError) {
  std::string looping = two_hd_with_save();
  set_fat(looping, 5, 3);  // the save's clusters 2 to 7: the fourth leads back to the second
  RawLayout l = raw_layout(two_hd_with_save());
  WrapOptions omit;
  omit.omit = {l.data_start + 2};
  struct Row {
    const char* what;
    std::string image, err;
  } rows[] = {
      {"a looping chain", wrap(Wrap::fdi, looping, KIND_2HD).bytes,
       "Error reading drive B: CNTL.SV: its cluster chain loops. Abort, Retry? A\n"},
      {"a sector the .d88 lacks", wrap(Wrap::d88, two_hd_with_save(), KIND_2HD, omit).bytes,
       "Error reading drive B: CNTL.SV: Sector not found. Abort, Retry? A\n"},
  };
  for (const Row& row : rows) {
    ImageSession s = on_image(row.image, VIEW);
    EXPECT_EQ(s.run.err, row.err) << row.what;
    EXPECT_EQ(s.run.status, 3) << row.what;
    EXPECT_TRUE(s.image == row.image) << row.what;
  }
}

// Another program that holds the image, as an emulator may, in each way the system has: a change
// is the disk error "in use" and touches nothing, and so is a view where a lock keeps the image
// from being read; one held open for writing and shared for reading (Windows) is shown. Once it
// lets go, the change is made.
TEST(ImageSession, AnImageAnotherProgramHoldsIsInUse) {
  for (const std::string& way : holding_ways()) {
    TempDir dir;
    std::string path = dir.file("game.hdm");
    write_file(path, two_hd_with_save());
    {
      HeldImage held(path, way);
      ASSERT_TRUE(held.held()) << way;
      RunResult view = run_piped({"--drive-b", path}, VIEW, dir.path());
      RunResult change = run_piped({"--drive-b", path}, CHANGE, dir.path());
      const std::string in_use = ": CNTL.SV: in use by another program. Abort, Retry? A\n";
      if (way == "write") {
        EXPECT_EQ(view.err, "") << way;
        EXPECT_EQ(view.status, 0) << way;
        EXPECT_TRUE(view.out == on_directory(a_save(), VIEW).run.out) << way << ": not shown";
        EXPECT_EQ(change.err, "Error writing drive B" + in_use) << way;
      } else {
        EXPECT_EQ(view.err, "Error reading drive B" + in_use) << way;
        EXPECT_EQ(view.status, 3) << way;
        EXPECT_EQ(change.err, "Error reading drive B" + in_use) << way;
      }
      EXPECT_EQ(change.status, 3) << way;
      EXPECT_TRUE(read_file(path) == two_hd_with_save()) << way << ": changed";
    }
    RunResult r = run_piped({"--drive-b", path}, CHANGE, dir.path());
    EXPECT_EQ(r.status, 0) << way << ": " << r.err;
    Wrapped raw = wrap(Wrap::raw, two_hd_with_save(), KIND_2HD);
    expect_stored(raw, raw.bytes, read_file(path), on_directory(a_save(), CHANGE).file, false);
  }
}

// An emulator that holds the image locked: the prompt, and Retry once it lets go.

TEST(ImageSession, AnImageHeldByAnotherProgram) {
  TempDir dir;
  std::string path = dir.file("game.hdm");
  write_file(path, two_hd_with_save());
  {
    HeldLock lock(path);
    RunResult r = run_piped({"--drive-b", path}, VIEW, dir.path());
    EXPECT_EQ(r.err,
              "Error reading drive B: CNTL.SV: in use by another program. Abort, Retry? A\n");
    EXPECT_EQ(r.status, 3);
  }
  PtySession s({"--drive-b", path}, dir.path());
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("2k2001\r2\r3\r44\r");
  ASSERT_TRUE(s.wait_for_text(22, "この内容で変更しますか。（Ｙ／Ｎ）"));
  HeldLock lock(path);
  s.type("yk");
  ASSERT_TRUE(s.wait_for_text(
      23, "Error writing drive B: CNTL.SV: in use by another program. Abort, Retry?"));
  EXPECT_TRUE(read_file(path) == two_hd_with_save());
  lock.release();
  s.type("r");
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
  Wrapped raw = wrap(Wrap::raw, two_hd_with_save(), KIND_2HD);
  expect_stored(raw, raw.bytes, read_file(path), on_directory(a_save(), CHANGE).file, false);
}

// Never held open between a load and a store, so that an emulator may have it in between.
TEST(ImageSession, TheImageIsOpenOnlyDuringALoadOrAStore) {
  TempDir dir;
  std::string path = dir.file("game.d88");
  write_file(path, wrap(Wrap::d88, two_hd_with_save(), KIND_2HD).bytes);
  PtySession s({"--drive-b", path}, dir.path());
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("1k");
  ASSERT_TRUE(s.wait_for_text(5, "ゲーム年"));
  auto open_on_it = [&] {
    std::string fds = "/proc/" + std::to_string(s.pid()) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds)) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec) == path) return true;
    }
    return false;
  };
  EXPECT_FALSE(open_on_it()) << "after a load";
  s.type("k");
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  EXPECT_FALSE(open_on_it()) << "at the menu";
  s.type("3");
  EXPECT_EQ(s.wait_exit(), 0);
}

// What another program writes into the image between a load and a store is never undone.
TEST(ImageSession, AChangeMadeByAnotherProgramIsNotUndone) {
  TempDir dir;
  std::string path = dir.file("game.hdm");
  write_file(path, two_hd_with_save());
  PtySession s({"--drive-b", path}, dir.path());
  ASSERT_TRUE(s.wait_for_text(22, "どれにしますか"));
  s.type("2k2001\r2\r3\r44\r");
  ASSERT_TRUE(s.wait_for_text(22, "この内容で変更しますか。（Ｙ／Ｎ）"));
  std::string theirs = patterned_bytes(RECORD, 6);
  put_file(path, "CNTL.SV", theirs);
  std::string before = read_file(path);
  s.type("yk");
  ASSERT_TRUE(s.wait_for_text(
      22, "Error writing drive B: CNTL.SV was changed by another program since it was"));
  EXPECT_EQ(s.screen().row(23), "read. Abort, Retry?");
  s.type("a");
  EXPECT_EQ(s.wait_exit(), 3);
  EXPECT_TRUE(read_file(path) == before);
  EXPECT_EQ(get_file(path, "cntl.sv"), theirs);
}

}  // namespace

namespace {

// A save DOS would open for reading only: shown, and a store is the disk error a directory gives
// for a save it may not write, with nothing written. Hidden and system saves are written.
TEST(ImageSession, AReadOnlySaveIsShownButNeverWritten) {
  static const Session view = on_directory(a_save(), VIEW);
  static const Session change = on_directory(a_save(), CHANGE);
  for (const char* attribute : {"+r", "+h", "+s"}) {
    TempDir dir;
    std::string path = dir.file("raw");
    write_file(path, two_hd_with_save());
    ASSERT_EQ(run_tool({"mattrib", "-i", path, attribute, "::CNTL.SV"}).status, 0);
    std::string image = read_file(path);
    ImageSession shown = on_image(image, VIEW);
    EXPECT_EQ(shown.run.status, 0) << attribute << ": " << shown.run.err;
    EXPECT_TRUE(shown.run.out == view.run.out) << attribute;
    ImageSession changed = on_image(image, CHANGE);
    if (std::string(attribute) == "+r") {
      // The host's words for a file it may not write: Windows's under Wine (which leaves out
      // the "is").
      std::vector<std::string> words = {"Permission denied"};
      if (runs_windows_build()) words = {"Access is denied", "Access denied"};
      bool said = false;
      for (const std::string& w : words)
        said = said ||
               changed.run.err == "Error writing drive B: CNTL.SV: " + w + ". Abort, Retry? A\n";
      EXPECT_TRUE(said) << changed.run.err;
      EXPECT_EQ(changed.run.status, 3);
      EXPECT_TRUE(changed.image == image) << "changed";
    } else {
      EXPECT_EQ(changed.run.status, 0) << attribute << ": " << changed.run.err;
      Wrapped raw = wrap(Wrap::raw, image, KIND_2HD);
      expect_stored(raw, image, changed.image, change.file, false);
    }
  }
}

// A boot sector that still looks valid but does not describe the disk (its root directory made
// to run on into the files' data) is refused before the first byte changes, as is a volume
// whose chains cross: a store would land in another file.
TEST(ImageSession, ADamagedVolumeIsRefusedBeforeAnyWrite) {
  std::string wider = make_volume(KIND_2HD, {{"cntl.sv", a_save()}, {"other.dat", "xyz"}});
  wider[0x11] = static_cast<char>(704 & 0xFF);
  wider[0x12] = static_cast<char>(704 >> 8);
  std::string crossed = two_hd_with_save();
  set_fat(crossed, 3, 2);  // and in the second copy the same
  RawLayout l = raw_layout(crossed);
  crossed.replace((l.reserved + l.sectors_per_fat) * size_t{1024}, l.sectors_per_fat * 1024,
                  crossed.substr(l.reserved * size_t{1024}, l.sectors_per_fat * 1024));
  std::string no_save = make_volume(KIND_2HD, {{"other.dat", "xyz"}});
  no_save[0x11] = static_cast<char>(704 & 0xFF);
  no_save[0x12] = static_cast<char>(704 >> 8);
  struct Row {
    const char* what;
    std::string raw, keys, err;
  } rows[] = {
      {"root entries 192 made 704", wider, CHANGE,
       "Error writing drive B: CNTL.SV: the disk is damaged: mend it with a disk tool. Abort, "
       "Retry? A\n"},
      {"a chain that loops", crossed, CHANGE,
       "Error reading drive B: CNTL.SV: its cluster chain loops. Abort, Retry? A\n"},
      {"no save, root entries 192 made 704", no_save, VIEW,
       "Error writing drive B: cntl.sv: the disk is damaged: mend it with a disk tool. Abort, "
       "Retry? A\n"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    write_file(dir.file("raw"), row.raw);
    EXPECT_FALSE(fsck_clean(dir.file("raw"))) << row.what << ": fsck.fat finds it clean";
    expect_refused(row.raw, row.keys, row.err);
  }
}

// Each write of a growing store lost in turn, as a disk may lose one and report it done
// (strace's injection answers the call without making it): the store fails, the save is put
// back whole, and the FAT copies stay one, as fsck.fat finds them.
TEST(ImageSession, AStoreWhoseWriteTheDiskLostIsPutBackWhole) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  const std::string old = patterned_bytes(30, 1);
  const std::string raw = make_volume(KIND_2HD, {{"first", patterned_bytes(1500, 2)},
                                                 {"gone", patterned_bytes(9000, 3)},
                                                 {"-gone", ""},
                                                 {"cntl.sv", old}});
  int lost = 0;
  for (int nth = 1;; ++nth) {
    TempDir dir;
    std::string path = dir.file("game.img");
    write_file(path, raw);
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    RunResult r = run_piped({}, CHANGE, dir.path(), [&] {
      exec_command({"strace", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=pwrite64", "-e",
                    "inject=pwrite64:retval=1024:when=" + std::to_string(nth), MINUETA_BINARY,
                    "--drive-b", path});
    });
    if (asan) {
      setenv("ASAN_OPTIONS", asan, 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
    std::string report;
    EXPECT_TRUE(fsck_clean(path, &report)) << "write " << nth << " lost: " << report;
    EXPECT_TRUE(get_file(path, "first") == patterned_bytes(1500, 2)) << nth;
    if (r.status == 0) {
      EXPECT_EQ(get_file(path, "cntl.sv").size(), RECORD) << nth;
      break;
    }
    ++lost;
    EXPECT_EQ(r.status, 3) << nth << ": " << r.err;
    EXPECT_EQ(r.err.find("part-written"), std::string::npos) << nth << ": " << r.err;
    EXPECT_TRUE(get_file(path, "cntl.sv") == old) << "write " << nth << " lost";
  }
  EXPECT_GE(lost, 8) << "five new clusters, the FAT in two copies, the entry, the record";
}

// The write of a growing store's second FAT copy fails, and then two reads of the image one
// after the other, at each moment after it in turn: an undo that could not read the disk leaves
// the FAT copies apart, and the line then says the save is part-written, never that it is as it
// was.
TEST(ImageSession, AnUndoThatCannotReadTheImageSaysTheSaveIsPartWritten) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  const std::string raw = make_volume(
      KIND_2HD, {{"first", patterned_bytes(1500, 2)}, {"cntl.sv", patterned_bytes(30, 1)}});
  RawLayout l = raw_layout(raw);
  const size_t fat_bytes = size_t{l.sectors_per_fat} * l.sector_size;
  const std::string second_fat = std::to_string(size_t{l.reserved} * l.sector_size + fat_bytes);
  std::string failing_write = "inject=pwrite64:error=EIO:when=1000";
  auto run = [&](const std::string& path, const std::vector<std::string>& also) {
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    RunResult r = run_piped({}, CHANGE, TempDir().path(), [&] {
      std::vector<std::string> words = {
          "strace", "-qq", "-P", path, "-e", "trace=pread64,pwrite64", "-e", failing_write};
      words.insert(words.end(), also.begin(), also.end());
      words.insert(words.end(), {MINUETA_BINARY, "--drive-b", path});
      exec_command(words);
    });
    if (asan) {
      setenv("ASAN_OPTIONS", asan, 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
    return r;
  };
  // Which write is the second copy's, and which reads come after it once it fails.
  auto traced_lines = [&] {
    TempDir traced;
    std::string path = traced.file("game.img");
    write_file(path, raw);
    run(path, {"-o", traced.file("trace")});
    std::vector<std::string> lines;
    std::istringstream in(read_file(traced.file("trace")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto second_copys = [&](const std::string& line) {
    return line.rfind("pwrite64(", 0) == 0 &&
           line.find(", " + second_fat + ") = ") != std::string::npos;
  };
  int nth_write = 0;
  for (const std::string& line : traced_lines()) {
    nth_write += line.rfind("pwrite64(", 0) == 0;
    if (second_copys(line)) break;
  }
  failing_write = "inject=pwrite64:error=EIO:when=" + std::to_string(nth_write);
  int reads_before = 0, reads = 0;
  bool failed = false;
  for (const std::string& line : traced_lines()) {
    failed = failed || (second_copys(line) && line.find("EIO") != std::string::npos);
    if (line.rfind("pread64(", 0) == 0) ++(failed ? reads : reads_before);
  }
  ASSERT_TRUE(failed) << failing_write;
  ASSERT_GT(reads, 0);
  int apart = 0;
  for (int nth = reads_before + 1; nth <= reads_before + reads; ++nth) {
    TempDir dir;
    std::string path = dir.file("game.img");
    write_file(path, raw);
    RunResult r = run(path, {"-o", "/dev/null", "-e",
                             "inject=pread64:error=EIO:when=" + std::to_string(nth) + ".." +
                                 std::to_string(nth + 1)});
    EXPECT_EQ(r.status, 3) << nth << ": " << r.err;
    std::string image = read_file(path);
    size_t first = size_t{l.reserved} * l.sector_size;
    if (image.compare(first, fat_bytes, image, first + fat_bytes, fat_bytes) == 0) continue;
    ++apart;
    EXPECT_NE(r.err.find("part-written"), std::string::npos) << "read " << nth << ": " << r.err;
  }
  EXPECT_GT(apart, 0) << "no failed read left the FAT copies apart";
}

}  // namespace
