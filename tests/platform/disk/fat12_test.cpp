// The FAT12 volume: found in every container, its file read along its chain, written in place,
// extended and created; mtools reads back what was stored and fsck.fat finds nothing to mend.
#include "platform/disk/fat12.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <memory>

#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

using disk::Container;
using disk::DosStamp;
using disk::Entry;
using disk::Fault;
using disk::Layout;
using disk::MemoryImage;
using disk::Plan;
using disk::Volume;

constexpr size_t RECORD = 5699;
const DosStamp STAMP = {10 << 11 | 20 << 5 | 15, 44 << 9 | 3 << 5 | 9};  // 2024-03-09 10:20:30

// An image in memory with the layers over it, as drive B sets them up for one load or store.
struct Mounted {
  const VolumeKind& kind;
  Wrap how;
  Wrapped layout;
  std::string image;
  MemoryImage file;
  std::optional<Container> container;
  std::optional<Volume> volume;
  Fault fault;

  Mounted(const std::string& raw, const VolumeKind& k, Wrap w = Wrap::raw,
          const WrapOptions& options = {}, bool writable = true)
      : kind(k),
        how(w),
        layout(wrap(w, raw, k, options)),
        image(layout.bytes),
        file(image, writable) {
    Layout l;
    if ((fault = disk::read_layout(file, &l))) return;
    container.emplace(file, l);
    fault = Volume::mount(*container, &volume);
  }
  Mounted(const Mounted&) = delete;
};

// A load as drive B makes one: the first bytes of the file, up to its end.
std::string load(Mounted& m, Fault* fault = nullptr) {
  Entry entry;
  Fault f = m.volume->find("cntl.sv", &entry);
  std::string bytes(RECORD, '\0');
  size_t got = 0;
  if (!f) f = m.volume->read(entry, 0, bytes.data(), bytes.size(), &got);
  if (fault) *fault = f;
  return bytes.substr(0, got);
}

// A store as drive B makes one: created if missing, written over the start, read back.
Fault store(Mounted& m, const std::string& record) {
  Entry entry;
  if (Fault f = m.volume->find("cntl.sv", &entry)) return f;
  Plan plan = m.volume->plan(entry);
  if (Fault f = m.volume->plan_create(&plan, "cntl.sv", STAMP)) return f;
  if (Fault f = m.volume->plan_write(&plan, 0, record.data(), record.size())) return f;
  if (Fault f = m.volume->apply(plan)) return f;
  return m.volume->read_back(plan);
}

void check_store(const Mounted& m, const std::string& before, const std::string& expected,
                 bool grows) {
  expect_stored(m.layout, before, m.image, expected, grows);
}

using Case = FormatCase;

class EveryVolume : public ::testing::TestWithParam<Case> {
 protected:
  const VolumeKind& kind() const { return *GetParam().kind; }
  Wrap how() const { return GetParam().wrap; }
};

TEST_P(EveryVolume, ALongerFileIsWrittenInPlaceBehindALabelAndALongName) {
  std::string old = patterned_bytes(RECORD + 700, 1);
  std::string raw =
      make_volume(kind(), {{"", ""}, {"A long name.txt", "x"}, {"cntl.sv", old}, {"after", "y"}});
  Mounted m(raw, kind(), how());
  ASSERT_FALSE(m.fault) << disk::describe(m.fault);
  EXPECT_EQ(load(m), old.substr(0, RECORD));
  std::string before = m.image;
  std::string record = patterned_bytes(RECORD, 2);
  ASSERT_FALSE(store(m, record));
  check_store(m, before, record + old.substr(RECORD), false);
  EXPECT_EQ(load(m), record);
}

TEST_P(EveryVolume, AShortFileIsExtendedAroundTheFilesAfterIt) {
  std::string raw = make_volume(kind(), {{"first", patterned_bytes(700)},
                                         {"cntl.sv", patterned_bytes(30, 3)},
                                         {"wall", patterned_bytes(1500)},
                                         {"gap", patterned_bytes(1100)},
                                         {"last", "z"},
                                         {"-gap", ""}});
  Mounted m(raw, kind(), how());
  ASSERT_FALSE(m.fault) << disk::describe(m.fault);
  EXPECT_EQ(load(m), patterned_bytes(30, 3));
  std::string before = m.image;
  std::string record = patterned_bytes(RECORD, 4);
  ASSERT_FALSE(store(m, record));
  check_store(m, before, record, true);
  EXPECT_EQ(load(m), record);
}

TEST_P(EveryVolume, AMissingFileIsCreated) {
  std::string raw = make_volume(kind(), {{"", ""}, {"other.dat", "abc"}});
  Mounted m(raw, kind(), how());
  ASSERT_FALSE(m.fault) << disk::describe(m.fault);
  EXPECT_EQ(load(m), "");
  std::string before = m.image;
  std::string record = patterned_bytes(RECORD, 5);
  ASSERT_FALSE(store(m, record));
  check_store(m, before, record, true);
  TempDir dir;
  write_file(dir.file("raw"), unwrap(m.layout, m.image));
  ToolResult listing = run_tool({"mdir", "-i", dir.file("raw"), "::CNTL.SV"});
  EXPECT_NE(listing.out.find("CNTL     SV       5699 2024-03-09  10:20"), std::string::npos)
      << listing.out;
  // Ordinary attributes: the same as a file that mcopy made.
  auto attributes = [&](const char* name) {
    std::string out = run_tool({"mattrib", "-i", dir.file("raw"), name}).out;
    return out.substr(0, out.find("::"));
  };
  EXPECT_EQ(attributes("::CNTL.SV"), attributes("::OTHER.DAT"));
  EXPECT_EQ(attributes("::CNTL.SV"), "  A          ");
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryVolume, ::testing::ValuesIn(every_format()),
                         format_case_name);

// Root-directory entries written by hand, for the cases no tool makes on purpose.
void put_entry(std::string& raw, unsigned index, const std::string& name, uint8_t attributes,
               unsigned cluster = 0, uint32_t size = 0) {
  RawLayout l = raw_layout(raw);
  size_t at = l.root_start * l.sector_size + index * 32;
  std::string e(32, '\0');
  e.replace(0, 11, (name + "           ").substr(0, 11));
  e[11] = static_cast<char>(attributes);
  e[26] = static_cast<char>(cluster & 0xFF);
  e[27] = static_cast<char>(cluster >> 8);
  for (int i = 0; i < 4; ++i) e[28 + i] = static_cast<char>(size >> (8 * i));
  raw.replace(at, 32, e);
}

TEST(Fat12, TheRootDirectoryEntryOfCntlSv) {
  std::string empty = make_volume(KIND_2HD, {});
  struct Entry {
    std::string name;
    uint8_t attributes;
  };
  struct Row {
    const char* what;
    std::vector<Entry> entries;
    std::string wanted;
    int found;  // the index of the entry found, -1 for none
    std::string fault;
  } rows[] = {
      {"stored in capitals", {{"CNTL    SV", 0x20}}, "cntl.sv", 0, ""},
      {"stored in small letters", {{"cntl    sv", 0x20}}, "cntl.sv", 0, ""},
      {"after a deleted one", {{"\xE5NTL    SV", 0x20}, {"CNTL    SV", 0x20}}, "cntl.sv", 1, ""},
      {"after the end mark",
       {{"OTHER   SV", 0x20}, {"", 0}, {"CNTL    SV", 0x20}},
       "cntl.sv",
       -1,
       ""},
      {"a volume label of that name", {{"CNTL    SV", 0x08}}, "cntl.sv", -1, ""},
      {"a long-name entry of those bytes", {{"CNTL    SV", 0x0F}}, "cntl.sv", -1, ""},
      {"a directory", {{"CNTL    SV", 0x10}}, "cntl.sv", -1, "not a regular file"},
      {"twice in different case",
       {{"cntl    sv", 0x20}, {"CNTL    SV", 0x20}},
       "cntl.sv",
       -1,
       "two files match cntl.sv: CNTL.SV, cntl.sv"},
      {"a first byte 0x05 is 0xE5", {{"\x05\x82\xA0     SV", 0x20}}, "\xE5\x82\xA0.sv", 0, ""},
      {"a Shift JIS second byte is not folded",
       {{"\x83"
         "a      SV",
         0x20}},
       "\x83"
       "A.sv",
       -1,
       ""},
      {"but the letters after it are",
       {{"\x83"
         "a      SV",
         0x20}},
       "\x83"
       "a.Sv",
       0,
       ""},
  };
  for (const Row& row : rows) {
    std::string raw = empty;
    for (unsigned i = 0; i < row.entries.size(); ++i)
      if (!row.entries[i].name.empty())
        put_entry(raw, i, row.entries[i].name, row.entries[i].attributes);
    Mounted m(raw, KIND_2HD);
    ASSERT_FALSE(m.fault) << row.what << ": " << disk::describe(m.fault);
    disk::Entry entry;
    Fault f = m.volume->find(row.wanted, &entry);
    EXPECT_EQ(disk::describe(f), row.fault) << row.what;
    if (!f) {
      EXPECT_EQ(entry.exists, row.found >= 0) << row.what;
      if (row.found >= 0) {
        EXPECT_EQ(entry.index, static_cast<unsigned>(row.found)) << row.what;
      }
    }
  }
}

// A chain is never followed into a loop or out of the volume, and never trusted to be as long
// as the file says.
TEST(Fat12, ABrokenClusterChainIsAFault) {
  std::string raw = make_volume(KIND_2HD, {{"cntl.sv", patterned_bytes(RECORD)}});
  {
    TempDir dir;
    write_file(dir.file("raw"), raw);
    ASSERT_EQ(file_clusters(dir.file("raw"), "cntl.sv"), (std::vector<unsigned>{2, 3, 4, 5, 6, 7}));
  }
  RawLayout l = raw_layout(raw);
  // In every copy, as a disk tool would leave it.
  auto set_fat = [&](std::string& r, unsigned cluster, unsigned value) {
    size_t size = size_t{l.sectors_per_fat} * l.sector_size;
    for (unsigned copy = 0; copy < l.fats; ++copy) {
      size_t at = (l.reserved + copy * l.sectors_per_fat) * size_t{l.sector_size};
      std::vector<uint8_t> fat(r.begin() + at, r.begin() + at + size);
      disk::fat12_set(fat, cluster, value);
      r.replace(at, size, std::string(fat.begin(), fat.end()));
    }
  };
  // The volume's last cluster is 1222; the FAT has entries well past it.
  constexpr unsigned PAST = 1223;
  struct Row {
    const char* what;
    std::vector<std::pair<unsigned, unsigned>> changes;  // FAT entries: cluster, value
    unsigned first;                                      // the entry's first cluster
    uint32_t size;
    std::string fault;
  } rows[] = {
      {"back to its own start", {{5, 2}}, 2, RECORD, "its cluster chain loops"},
      {"to itself", {{6, 6}}, 2, RECORD, "its cluster chain loops"},
      {"past the volume", {{5, 1300}}, 2, RECORD, "its cluster chain leaves the volume"},
      {"one past the last cluster, ending there",
       {{7, PAST}, {PAST, 0xFFF}},
       2,
       RECORD,
       "its cluster chain leaves the volume"},
      {"starting one past the last cluster",
       {{PAST, 0xFFF}},
       PAST,
       100,
       "its cluster chain leaves the volume"},
      {"into a free cluster", {{5, 0}}, 2, RECORD, "its cluster chain leaves the volume"},
      {"into a bad cluster", {{5, 0xFF7}}, 2, RECORD, "its cluster chain leaves the volume"},
      {"from cluster 1", {}, 1, RECORD, "its cluster chain leaves the volume"},
      {"shorter than the file", {{4, 0xFFF}}, 2, RECORD, "its cluster chain ends too soon"},
      {"none for a file with bytes", {}, 0, 10, "its cluster chain ends too soon"},
      {"longer than the file is fine", {}, 2, 100, ""},
  };
  for (const Row& row : rows) {
    std::string r = raw;
    for (auto [cluster, value] : row.changes) set_fat(r, cluster, value);
    put_entry(r, 0, "CNTL    SV", 0x20, row.first, row.size);
    Mounted m(r, KIND_2HD);
    ASSERT_FALSE(m.fault) << row.what;
    Fault f;
    load(m, &f);
    EXPECT_EQ(disk::describe(f), row.fault) << row.what;
    if (f) {
      EXPECT_EQ(disk::describe(store(m, patterned_bytes(RECORD))), row.fault) << row.what;
    }
  }
}

TEST(Fat12, AFragmentedFileIsReadAlongItsChain) {
  std::string saved = patterned_bytes(RECORD, 7);
  std::string raw = make_volume(KIND_1440, {{"a", patterned_bytes(1500)},
                                            {"b", patterned_bytes(1500)},
                                            {"c", patterned_bytes(1500)},
                                            {"-b", ""},
                                            {"cntl.sv", saved}});
  Mounted m(raw, KIND_1440, Wrap::d88);
  ASSERT_FALSE(m.fault);
  disk::Entry entry;
  ASSERT_FALSE(m.volume->find("cntl.sv", &entry));
  EXPECT_EQ(entry.clusters, (std::vector<uint16_t>{5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(load(m), saved);
}

void corrupt(std::string& raw, size_t at, std::vector<uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) raw[at + i] = static_cast<char>(bytes[i]);
}

// Boot sectors that do not describe the disk they are on: refused, except that a 2HD disk whose
// FAT begins FE FF FF is read with the layout DOS gives every 2HD disk.
TEST(Fat12, ABootSectorThatDoesNotFitTheDisk) {
  const std::string REFUSED = "a disk whose boot sector describes no FAT12 volume that fits it";
  struct Row {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"no parameters at all", 0x0B, std::vector<uint8_t>(0x1E - 0x0B, 0)},
      {"another sector size", 0x0B, {0x00, 0x01}},
      {"clusters of three sectors", 0x0D, {3}},
      {"no FAT", 0x10, {0}},
      {"a FAT of no sectors", 0x16, {0, 0}},
      {"more sectors than the disk", 0x13, {0xFF, 0x0F}},
      {"a root directory past the end", 0x11, {0xFF, 0xFF}},
  };
  std::string saved = patterned_bytes(RECORD, 8);
  for (const Row& row : rows) {
    for (const VolumeKind* kind : {&KIND_2HD, &KIND_1440}) {
      std::string raw = make_volume(*kind, {{"cntl.sv", saved}});
      corrupt(raw, row.at, row.bytes);
      Mounted m(raw, *kind, Wrap::fdi);
      if (kind == &KIND_2HD) {
        ASSERT_FALSE(m.fault) << row.what << ": " << disk::describe(m.fault);
        EXPECT_TRUE(m.volume->standard_layout()) << row.what;
        EXPECT_EQ(load(m), saved) << row.what;
        raw[1024] = static_cast<char>(0xF9);  // not the 2HD media byte
        Mounted other(raw, *kind);
        EXPECT_EQ(disk::describe(other.fault), REFUSED) << row.what << ", 2HD";
      } else {
        EXPECT_EQ(disk::describe(m.fault), REFUSED) << row.what;
      }
    }
  }
}

TEST(Fat12, AFullDiskOrRootDirectoryIsRefusedBeforeAnythingChanges) {
  // Everything but one cluster taken by another file.
  std::string tight = make_volume(KIND_2HD, {{"cntl.sv", "short"}});
  {
    TempDir dir;
    write_file(dir.file("raw"), tight);
    put_file(dir.file("raw"), "filler", std::string(1220 * 1024 - 2048, 'f'));
    tight = read_file(dir.file("raw"));
  }
  std::string no_file = make_volume(KIND_2HD, {{"filler", std::string(1221 * 1024, 'f')}});
  std::string full_root = full_root_volume();
  struct Row {
    const char* what;
    const std::string& raw;
    std::string fault;
  } rows[] = {
      {"a short file on a full disk", tight, "No space left on device"},
      {"no file on a full disk", no_file, "No space left on device"},
      {"no file and a full root directory", full_root, "the root directory is full"},
  };
  for (const Row& row : rows) {
    for (Wrap w : {Wrap::raw, Wrap::d88}) {
      Mounted m(row.raw, KIND_2HD, w);
      ASSERT_FALSE(m.fault) << row.what;
      EXPECT_EQ(disk::describe(store(m, patterned_bytes(RECORD))), row.fault) << row.what;
      EXPECT_TRUE(m.image == m.layout.bytes) << row.what << ": the image changed";
    }
  }
}

// A store that needs every free cluster but one is refused; one that needs every one is made,
// and never reaches a sector past the volume, even where the image goes on past it.
TEST(Fat12, TheLastFreeClusterIsTheVolumesLast) {
  struct Row {
    const char* what;
    uint16_t total_sectors;  // 0: as mformat made it
    unsigned free;           // clusters left free; the store needs five more
    std::string fault;
  } rows[] = {
      {"one cluster too few", 0, 4, "No space left on device"},
      {"just enough", 0, 5, ""},
      {"one too few on a volume smaller than its image", 1200, 4, "No space left on device"},
      {"just enough on a volume smaller than its image", 1200, 5, ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    std::string path = dir.file("raw");
    format_volume(path, KIND_2HD);
    std::string raw = read_file(path);
    if (row.total_sectors != 0) {
      corrupt(
          raw, 0x13,
          {static_cast<uint8_t>(row.total_sectors), static_cast<uint8_t>(row.total_sectors >> 8)});
      write_file(path, raw);
    }
    uint32_t total = row.total_sectors != 0 ? row.total_sectors : 1232;
    RawLayout l = raw_layout(raw);
    size_t clusters = total - l.data_start;
    put_file(path, "cntl.sv", "short");
    put_file(path, "filler", std::string((clusters - 1 - row.free) * 1024, 'f'));
    Mounted m(read_file(path), KIND_2HD);
    ASSERT_FALSE(m.fault) << row.what;
    EXPECT_EQ(disk::describe(store(m, patterned_bytes(RECORD))), row.fault) << row.what;
    size_t end = size_t{total} * 1024;
    EXPECT_TRUE(m.image.substr(end) == m.layout.bytes.substr(end))
        << row.what << ": past the volume";
    if (!row.fault.empty()) {
      EXPECT_TRUE(m.image == m.layout.bytes) << row.what << ": the image changed";
    } else {
      write_file(path, m.image);
      EXPECT_EQ(get_file(path, "cntl.sv"), patterned_bytes(RECORD)) << row.what;
      std::string report;
      EXPECT_TRUE(fsck_clean(path, &report)) << row.what << ": " << report;
    }
  }
}

// The FAT needs an entry for each cluster and the two reserved ones: a FAT one or two entries
// short is no FAT12 volume, however the rest looks.
TEST(Fat12, AFatTooSmallForTheVolumeIsRefused) {
  // A 1.44 MB disk told its FAT has 8 sectors: 2730 entries, the data from sector 31.
  struct Row {
    const char* what;
    uint16_t total_sectors;
    bool mounts;
  } rows[] = {
      {"just large enough", 31 + 2728, true},
      {"one entry short", 31 + 2729, false},
      {"two entries short", 31 + 2730, false},
  };
  std::string raw = make_volume(KIND_1440, {{"cntl.sv", patterned_bytes(RECORD)}});
  for (const Row& row : rows) {
    std::string r = raw;
    corrupt(r, 0x16, {8, 0});
    corrupt(
        r, 0x13,
        {static_cast<uint8_t>(row.total_sectors), static_cast<uint8_t>(row.total_sectors >> 8)});
    Mounted m(r, KIND_1440);
    EXPECT_EQ(disk::describe(m.fault),
              row.mounts ? "" : "a disk whose boot sector describes no FAT12 volume that fits it")
        << row.what;
  }
}

TEST(Fat12, AWriteProtectedImageIsStillRead) {
  std::string saved = patterned_bytes(RECORD, 9);
  std::string raw = make_volume(KIND_2HD, {{"cntl.sv", saved}});
  WrapOptions protect;
  protect.protect = true;
  struct Row {
    const char* what;
    Wrap wrap;
    WrapOptions options;
    bool writable;
  } rows[] = {
      {".d88 flag", Wrap::d88, protect, true},
      {".nfd flag", Wrap::nfd_r0, protect, true},
      {"read-only file", Wrap::raw, {}, false},
  };
  for (const Row& row : rows) {
    Mounted m(raw, KIND_2HD, row.wrap, row.options, row.writable);
    ASSERT_FALSE(m.fault) << row.what;
    EXPECT_EQ(load(m), saved) << row.what;
    EXPECT_EQ(disk::describe(store(m, patterned_bytes(RECORD, 1))), "Write protect") << row.what;
    EXPECT_TRUE(m.image == m.layout.bytes) << row.what;
  }
}

TEST(Fat12, AMissingSectorOfTheFileIsAFault) {
  std::string raw = make_volume(KIND_2HD, {{"cntl.sv", patterned_bytes(RECORD)}});
  RawLayout l = raw_layout(raw);
  WrapOptions omit;
  omit.omit = {l.data_start + 3};  // the file's fourth cluster
  Mounted m(raw, KIND_2HD, Wrap::d88, omit);
  ASSERT_FALSE(m.fault);
  Fault f;
  load(m, &f);
  EXPECT_EQ(disk::describe(f), "Sector not found");
  EXPECT_EQ(disk::describe(store(m, patterned_bytes(RECORD, 1))), "Sector not found");
  EXPECT_TRUE(m.image == m.layout.bytes);
}

// A free cluster whose sector the image lacks is found before the first byte is written.
TEST(Fat12, AGrowingFileThatWouldReachAMissingSectorChangesNothing) {
  std::string raw = make_volume(KIND_2HD, {{"cntl.sv", "short"}});
  RawLayout l = raw_layout(raw);
  WrapOptions omit;
  omit.omit = {l.data_start + 4};  // cluster 6: the fifth the file needs
  Mounted m(raw, KIND_2HD, Wrap::nfd_r1, omit);
  ASSERT_FALSE(m.fault);
  EXPECT_EQ(disk::describe(store(m, patterned_bytes(RECORD, 1))), "Sector not found");
  EXPECT_TRUE(m.image == m.layout.bytes);
}

TEST(Fat12, ReadingBackFindsASectorThatDiffers) {
  std::string raw = make_volume(KIND_2HD, {{"cntl.sv", "short"}});
  Mounted m(raw, KIND_2HD);
  disk::Entry entry;
  ASSERT_FALSE(m.volume->find("cntl.sv", &entry));
  Plan plan = m.volume->plan(entry);
  std::string record = patterned_bytes(RECORD);
  ASSERT_FALSE(m.volume->plan_write(&plan, 0, record.data(), record.size()));
  ASSERT_FALSE(m.volume->apply(plan));
  ASSERT_FALSE(m.volume->read_back(plan));
  // Only the plan's own bits count: another program's beside them are its own affair.
  RawLayout l = raw_layout(raw);
  size_t second_fat = (l.reserved + l.sectors_per_fat) * size_t{1024};
  m.image[second_fat + 100] ^= 1;
  EXPECT_FALSE(m.volume->read_back(plan));
  m.image[second_fat + 4] ^= 1;  // clusters 2 and 3
  EXPECT_EQ(disk::describe(m.volume->read_back(plan)), "the data read back differs");
  // A plan made before this one was carried out would undo its FAT.
  Plan stale = m.volume->plan(disk::Entry{});
  stale.fat_before[0] ^= 1;
  EXPECT_TRUE(m.volume->apply(stale));
}

// Creating in the end mark's slot keeps the end mark after the new entry.
TEST(Fat12, ACreatedEntryKeepsTheEndOfTheDirectory) {
  std::string raw = make_volume(KIND_2HD, {{"one", "1"}});
  put_entry(raw, 2, "STALE   DAT", 0x20, 0, 0);  // past the end mark: never in use
  Mounted m(raw, KIND_2HD);
  ASSERT_FALSE(store(m, patterned_bytes(RECORD)));
  TempDir dir;
  write_file(dir.file("raw"), m.image);
  ToolResult listing = run_tool({"mdir", "-b", "-i", dir.file("raw"), "::"});
  EXPECT_EQ(listing.out, "::/one\n::/CNTL.SV\n");
}

// A file past the end mark is hidden from DOS but holds its clusters for fsck.fat: a save
// created in the end mark's slot would move the mark onto it, so the create is refused. And a
// label the boot sector names but the root directory lost (its entry made an end mark) is
// damage to fsck.fat, refused as such.
TEST(Fat12, WhatAnEndMarkHidesIsNeverCutOff) {
  std::string hidden = make_volume(KIND_2HD, {{"one", "1"}, {"hidden", patterned_bytes(3000, 6)}});
  RawLayout l = raw_layout(hidden);
  size_t root = l.root_start * size_t{l.sector_size};
  hidden.replace(root + 64, 32, hidden, root + 32, 32);
  hidden.replace(root + 32, 32, std::string(32, '\0'));
  std::string unlabelled =
      make_volume(KIND_2HD, {{"cntl.sv", patterned_bytes(RECORD, 7)}, {"", ""}});
  unlabelled[root + 32] = '\0';
  struct Row {
    const char* what;
    std::string image;
    bool fsck_clean;
  } rows[] = {{"a file past the end mark", hidden, true},
              {"the label's entry an end mark", unlabelled, false}};
  for (const Row& row : rows) {
    TempDir dir;
    write_file(dir.file("raw"), row.image);
    EXPECT_EQ(fsck_clean(dir.file("raw")), row.fsck_clean) << row.what;
    Mounted m(row.image, KIND_2HD);
    ASSERT_FALSE(m.fault) << row.what;
    EXPECT_EQ(disk::describe(store(m, patterned_bytes(RECORD))),
              "the disk is damaged: mend it with a disk tool")
        << row.what;
    EXPECT_TRUE(m.image == row.image) << row.what;
  }
}

TEST(Fat12, DosStampsInLocalTime) {
  setenv("TZ", "UTC0", 1);
  tzset();
  struct Row {
    std::time_t when;
    uint16_t date, time;
  } rows[] = {
      {315532800, 0x0021, 0x0000},   // 1980-01-01 00:00:00
      {1709979631, 0x5869, 0x528F},  // 2024-03-09 10:20:31: seconds in twos
      {0, 0x0021, 0x0000},           // before 1980: its first day
      {4354819199, 0xFF9F, 0xBF7D},  // 2107-12-31 23:59:59
      {4354819200, 0xFF9F, 0xBF7D},  // after 2107: its last second
  };
  for (const Row& row : rows) {
    DosStamp s = disk::dos_stamp(row.when);
    EXPECT_EQ(s.date, row.date) << row.when;
    EXPECT_EQ(s.time, row.time) << row.when;
  }
}

}  // namespace

namespace {

// A clean disk is never called damaged: subdirectories two deep with files and long names in
// them, a label, deleted entries, an empty file, a save grown across a fragmented disk.
TEST(Fat12, AVolumeFsckFindsCleanIsStored) {
  for (const VolumeKind* kind : {&KIND_2HD, &KIND_720}) {
    TempDir dir;
    std::string path = dir.file("raw");
    write_file(path, make_volume(*kind, {{"", ""},
                                         {"a", patterned_bytes(2000, 1)},
                                         {"empty", ""},
                                         {"b", patterned_bytes(3000, 2)},
                                         {"cntl.sv", "short"},
                                         {"-a", ""}}));
    ASSERT_EQ(run_tool({"mmd", "-i", path, "::GAME", "::GAME/DATA"}).status, 0);
    put_file(path, "GAME/A long name.txt", patterned_bytes(1500, 3));
    put_file(path, "GAME/DATA/deep.bin", patterned_bytes(5000, 4));
    std::string report;
    ASSERT_TRUE(fsck_clean(path, &report)) << report;
    std::string raw = read_file(path);
    Mounted m(raw, *kind);
    ASSERT_FALSE(m.fault) << kind->name;
    EXPECT_FALSE(m.volume->check()) << kind->name << ": " << m.volume->check().detail;
    ASSERT_FALSE(store(m, patterned_bytes(RECORD, 17))) << kind->name;
    write_file(path, m.image);
    EXPECT_TRUE(fsck_clean(path, &report)) << kind->name << ": " << report;
    EXPECT_TRUE(get_file(path, "GAME/DATA/deep.bin") == patterned_bytes(5000, 4)) << kind->name;
    EXPECT_TRUE(get_file(path, "cntl.sv") == patterned_bytes(RECORD, 17)) << kind->name;
  }
}

// Copies of the FAT already apart, by damage or another program, are refused before the first
// write: a store that grows would write its chain into the first copy and only then find the
// second unlike it. fsck.fat compares them to the byte, as far as the last cluster's entry.
// The save's own entries apart, as a store cut short between the copies leaves them, the store
// makes one again, from the first copy as fsck.fat would.
TEST(Fat12, FatCopiesApartAreRefusedBeforeAnythingIsWritten) {
  std::string base = make_volume(
      KIND_2HD, {{"cntl.sv", patterned_bytes(30, 3)}, {"wall", patterned_bytes(1500, 4)}});
  RawLayout l = raw_layout(base);
  const size_t second = (l.reserved + l.sectors_per_fat) * size_t{1024};
  const size_t past_last = (1223 * 3 + 1) / 2;  // the bytes that hold entries 0 to 1222
  TempDir dir;
  write_file(dir.file("raw"), base);
  unsigned grows_into = file_clusters(dir.file("raw"), "wall").back() + 1;
  struct Row {
    const char* what;
    size_t at;
    std::string bytes;
    bool clean;  // as fsck.fat -n finds it
    bool refused;
  } rows[] = {
      {"the entries the save grows into", second + grows_into * 3 / 2, "\x2F\x94", false, true},
      {"the media entry", second, "\xF6\x32\x55", false, true},
      {"the save's own entry", second + 3, "\x3D", false, false},
      {"the half byte after the last entry", second + past_last - 1, "\x10", false, true},
      {"a byte past the last entry", second + past_last, "\x10", true, false},
  };
  for (const Row& row : rows) {
    std::string raw = base;
    raw.replace(row.at, row.bytes.size(), row.bytes);
    write_file(dir.file("raw"), raw);
    EXPECT_EQ(fsck_clean(dir.file("raw")), row.clean) << row.what;
    Mounted m(raw, KIND_2HD);
    ASSERT_FALSE(m.fault) << row.what;
    std::string record = patterned_bytes(RECORD, 5);
    Fault f = store(m, record);
    if (row.refused) {
      EXPECT_EQ(disk::describe(f), "the disk is damaged: mend it with a disk tool") << row.what;
      EXPECT_TRUE(m.image == raw) << row.what << ": the image changed";
    } else {
      EXPECT_FALSE(f) << row.what << ": " << disk::describe(f);
      check_store(m, raw, record, true);
    }
  }
}

// An image in memory on which another program does something once, just after the first write
// the store makes into [from, to), and which keeps every offset the store writes from then on.
class RacedImage : public MemoryImage {
 public:
  RacedImage(std::string& bytes, size_t from, size_t to, std::function<void()> doing)
      : MemoryImage(bytes), from_(from), to_(to), doing_(std::move(doing)) {}
  Fault write(uint64_t offset, const void* data, size_t size) override {
    if (!doing_) written.push_back(offset);
    Fault f = MemoryImage::write(offset, data, size);
    if (doing_ && offset + size > from_ && offset < to_) {
      doing_();
      doing_ = nullptr;
    }
    return f;
  }
  std::vector<uint64_t> written;  // after the doing

 private:
  size_t from_, to_;
  std::function<void()> doing_;
};

// Another program takes clusters the store has planned for the save, between the plan and the
// write that needs them. The store refuses before it writes into them, not only afterwards in
// its put back, which a kill would never reach: a new cluster's data, when the first FAT no
// longer holds it free; and the first FAT, when another program's chain there happens to hold
// the very values the store would write.
TEST(Fat12, ClustersAnotherProgramTakesAfterThePlanAreNeverWritten) {
  // The free clusters hold a deleted file's bytes, so that the store writes zeros there first;
  // a wall between the save and them, so that no FAT byte holds both the save's last entry and
  // a new one's.
  const std::string base = make_volume(KIND_2HD, {{"first", patterned_bytes(1500, 1)},
                                                  {"cntl.sv", patterned_bytes(30, 2)},
                                                  {"wall", patterned_bytes(1000, 3)},
                                                  {"gone", patterned_bytes(9000, 5)},
                                                  {"-gone", ""}});
  RawLayout l = raw_layout(base);
  const size_t sector = l.sector_size;
  auto cluster_at = [&](unsigned c) { return (l.data_start + c - 2) * sector; };
  const size_t fat_at = l.reserved * sector, fat_end = (l.reserved + l.sectors_per_fat) * sector;
  // Their file, on clusters 6 to 10 where the save would grow, chained `first` to 10.
  auto theirs = [&](std::string& image, unsigned first) {
    for (unsigned copy = 0; copy < l.fats; ++copy) {
      size_t at = (l.reserved + copy * l.sectors_per_fat) * sector;
      std::vector<uint8_t> fat(image.begin() + at, image.begin() + at + l.sectors_per_fat * sector);
      for (unsigned c = first; c <= 10; ++c) disk::fat12_set(fat, c, c == 10 ? 0xFFF : c + 1);
      image.replace(at, fat.size(), std::string(fat.begin(), fat.end()));
    }
    for (unsigned c = first; c <= 10; ++c)
      image.replace(cluster_at(c), sector, patterned_bytes(sector, 40 + c));
    put_entry(image, 4, "THEIRS  DAT", 0x20, first, (11 - first) * static_cast<uint32_t>(sector));
  };
  struct Row {
    const char* what;
    unsigned first;   // their first cluster
    size_t from, to;  // their doing just after the store's first write here
  } rows[] = {
      {"the last new cluster, after the first one's zeros", 10, cluster_at(6), cluster_at(7)},
      {"all of them, chained as the store would, before the first FAT", 6, cluster_at(10),
       cluster_at(11)},
  };
  for (const Row& row : rows) {
    std::string image = base;
    // What the store puts back on top of their doing: the disk as it was, and their file.
    std::string expected = base;
    theirs(expected, row.first);
    bool came = false;
    RacedImage raced(image, row.from, row.to, [&] {
      theirs(image, row.first);
      came = true;
    });
    Layout layout;
    ASSERT_FALSE(disk::read_layout(raced, &layout));
    Container container(raced, layout);
    std::optional<Volume> volume;
    ASSERT_FALSE(Volume::mount(container, &volume));
    Entry entry;
    ASSERT_FALSE(volume->find("cntl.sv", &entry));
    Plan plan = volume->plan(entry);
    std::string record = patterned_bytes(RECORD, 3);
    ASSERT_FALSE(volume->plan_write(&plan, 0, record.data(), record.size()));
    ASSERT_EQ(plan.entry.clusters, (std::vector<uint16_t>{4, 6, 7, 8, 9, 10})) << row.what;
    EXPECT_EQ(disk::describe(volume->apply(plan)), "another program wrote to the disk meanwhile")
        << row.what;
    ASSERT_TRUE(came) << row.what << ": their doing never came";
    for (uint64_t at : raced.written) {
      EXPECT_FALSE(at >= cluster_at(row.first) && at < cluster_at(11)) << row.what << ": " << at;
      EXPECT_FALSE(at >= fat_at && at < fat_end) << row.what << ": the first FAT written";
    }
    EXPECT_TRUE(image == expected) << row.what;
    TempDir dir;
    write_file(dir.file("raw"), image);
    std::string report;
    EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << row.what << ": " << report;
  }
}

// A root-entry count changed in the boot sector is refused with nothing written: one that ends
// inside a sector (fsck.fat refuses it inside 512 bytes; mtools, inside 1024, begins the data
// a sector sooner than DOS), and one whose root directory takes other sectors than its disk's
// standard layout, which moves every cluster onto another's bytes. The standard is stored.
TEST(Fat12, ARootEntryCountUnlikeItsDisksIsRefused) {
  struct Row {
    const VolumeKind* kind;
    unsigned entries;
    bool stored;
  } rows[] = {
      {&KIND_2HD, 16, false},  {&KIND_2HD, 40, false},   {&KIND_2HD, 56, false},
      {&KIND_2HD, 96, false},  {&KIND_2HD, 160, false},  {&KIND_2HD, 176, false},
      {&KIND_2HD, 184, false}, {&KIND_2HD, 192, true},   {&KIND_2HD, 224, false},
      {&KIND_1440, 16, false}, {&KIND_1440, 208, false}, {&KIND_1440, 224, true},
      {&KIND_720, 96, false},  {&KIND_720, 112, true},   {&KIND_640, 64, false},
  };
  for (const Row& row : rows) {
    std::string raw = make_volume(*row.kind, {{"first", patterned_bytes(3000, 1)},
                                              {"cntl.sv", patterned_bytes(RECORD, 2)},
                                              {"last", patterned_bytes(1500, 3)}});
    raw[0x11] = static_cast<char>(row.entries & 0xFF);
    raw[0x12] = static_cast<char>(row.entries >> 8);
    std::string what = std::string(row.kind->name) + ", " + std::to_string(row.entries);
    Mounted m(raw, *row.kind);
    ASSERT_FALSE(m.fault) << what << ": " << disk::describe(m.fault);
    Fault f = store(m, patterned_bytes(RECORD, 4));
    if (row.stored) {
      EXPECT_FALSE(f) << what << ": " << disk::describe(f);
      check_store(m, raw, patterned_bytes(RECORD, 4), false);
    } else {
      EXPECT_EQ(disk::describe(f), "the disk is damaged: mend it with a disk tool") << what;
      EXPECT_TRUE(m.image == raw) << what;
    }
  }
}

// fsck.fat as the judge of a volume: what it would mend, a store refuses, and writes nothing.
TEST(Fat12, WhatFsckCallsDamagedAStoreRefuses) {
  std::string base = make_volume(KIND_2HD, {{"cntl.sv", patterned_bytes(RECORD, 14)},
                                            {"other.dat", patterned_bytes(3000, 15)}});
  RawLayout l = raw_layout(base);
  const size_t root = l.root_start * size_t{1024};
  const unsigned last = 1222, save_first = 2, other_first = 8;
  auto set_fat = [&](std::string& r, unsigned cluster, unsigned value, unsigned from_copy = 0) {
    for (unsigned copy = from_copy; copy < l.fats; ++copy) {
      size_t at = (l.reserved + copy * l.sectors_per_fat) * size_t{1024};
      std::vector<uint8_t> fat(r.begin() + at, r.begin() + at + l.sectors_per_fat * 1024);
      disk::fat12_set(fat, cluster, value);
      r.replace(at, fat.size(), std::string(fat.begin(), fat.end()));
    }
  };
  auto put = [](std::string& r, size_t at, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) r[at + i] = static_cast<char>(value >> (8 * i));
  };
  struct Mutant {
    std::string what, image;
    // The save's chain longer than its size, not empty: a store makes it right.
    bool mended = false;
  };
  std::vector<Mutant> mutants;
  for (unsigned e : {0u, 1u}) {
    size_t at = root + e * 32;
    for (unsigned v : {0u, 1u, save_first, other_first, last, last + 1, 0xFF0u}) {
      mutants.push_back({"entry " + std::to_string(e) + " cluster " + std::to_string(v), base});
      put(mutants.back().image, at + 26, v, 2);
    }
    for (unsigned v : {0u, 1u, 1024u, 2048u, 3000u, 5699u, 6144u, 7000u, 0x10000000u}) {
      mutants.push_back({"entry " + std::to_string(e) + " size " + std::to_string(v), base,
                         e == 0 && v > 0 && v <= 5 * 1024});
      put(mutants.back().image, at + 28, v, 4);
    }
    for (unsigned v : {0x00u, 0x01u, 0x02u, 0x04u, 0x08u, 0x0Fu, 0x10u, 0x20u, 0x40u, 0x80u}) {
      mutants.push_back({"entry " + std::to_string(e) + " attributes " + std::to_string(v), base});
      put(mutants.back().image, at + 11, v, 1);
    }
    for (size_t i : {0u, 3u, 8u, 10u})
      for (unsigned v : {0x01u, 0x20u, 0x2Au, 0x2Eu, 0x3Fu, 0x61u, 0x7Fu, 0x05u, 0x83u})
        mutants.push_back(
            {"entry " + std::to_string(e) + " name " + std::to_string(i) + "=" + std::to_string(v),
             base}),
            put(mutants.back().image, at + i, v, 1);
    for (unsigned v : {0x08u, 0x10u, 0x18u, 0x20u}) {
      mutants.push_back({"entry " + std::to_string(e) + " case " + std::to_string(v), base});
      put(mutants.back().image, at + 12, v, 1);
    }
  }
  // Past the end mark: an entry that still claims clusters.
  for (unsigned v : {0u, save_first, other_first, 100u}) {
    mutants.push_back({"past the end mark, cluster " + std::to_string(v), base});
    std::string& r = mutants.back().image;
    r.replace(root + 5 * 32, 11, "STALE   DAT");
    put(r, root + 5 * 32 + 26, v, 2);
    put(r, root + 5 * 32 + 28, v == 0 ? 0 : 10, 4);
    if (v == 100) set_fat(r, 100, 0xFFF);
  }
  for (unsigned c : {2u, 5u, 7u, 8u, 10u, 11u, 100u, last, last + 1})
    for (unsigned v : {0u, 2u, 5u, 7u, 8u, 12u, 100u, last, last + 1, 0xFF0u, 0xFF7u, 0xFFFu}) {
      mutants.push_back({"FAT " + std::to_string(c) + "=" + std::to_string(v), base});
      set_fat(mutants.back().image, c, v);
    }
  for (unsigned v : {0xFF0u, 0xFF9u, 0xFFEu, 0xEFEu}) {
    mutants.push_back({"FAT 0=" + std::to_string(v), base});
    set_fat(mutants.back().image, 0, v);
  }
  // The copies apart, the first as it was, outside the save's chain (inside it they are what a
  // store cut short between the copies leaves).
  for (unsigned c : {0u, 1u, other_first, 100u, last, last + 1})
    for (unsigned v : {0u, 0xFFFu}) {
      mutants.push_back({"second FAT " + std::to_string(c) + "=" + std::to_string(v), base});
      set_fat(mutants.back().image, c, v, 1);
    }
  mutants.push_back({"root entries 192 to 704", base});
  put(mutants.back().image, 0x11, 704, 2);

  TempDir dir;
  int damaged = 0;
  for (const Mutant& m : mutants) {
    write_file(dir.file("raw"), m.image);
    if (fsck_clean(dir.file("raw"))) continue;
    ++damaged;
    Mounted v(m.image, KIND_2HD);
    Fault f = v.fault ? v.fault : store(v, patterned_bytes(RECORD, 16));
    if (m.mended) {
      // What a store cut short after its FAT leaves: the next store is whole and clean.
      EXPECT_FALSE(f) << m.what << ": " << disk::describe(f);
      write_file(dir.file("raw"), v.image);
      EXPECT_TRUE(fsck_clean(dir.file("raw"))) << m.what << ": not mended";
      continue;
    }
    EXPECT_TRUE(f) << m.what << ": stored";
    EXPECT_TRUE(v.image == m.image) << m.what << ": changed";
  }
  EXPECT_GT(damaged, 100) << "of " << mutants.size();
  // The boot sector's root entry count changed: the store would have landed in another file.
  Mounted v(mutants.back().image, KIND_2HD);
  EXPECT_EQ(disk::describe(store(v, patterned_bytes(RECORD, 16))),
            "the disk is damaged: mend it with a disk tool");
}

}  // namespace
