// The file layer over the volume: drive B's loads and stores as the handle makes them, a call at
// a time, reach the image only at the sync, all at once or not at all.
#include "platform/disk/volume_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tests/support/fields.h"
#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

using disk::Fault;
using disk::MemoryImage;
using disk::VolumeFile;

constexpr size_t RECORD = 5699;
// The record's fields as the utility writes them, one call each.
constexpr std::array<size_t, 7> FIELDS = {14, 2, 2, 2, 31, 4, 5644};

std::string volume_with(const VolumeKind& kind,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  std::string path = dir.file("raw");
  format_volume(path, kind);
  for (const auto& [name, bytes] : files) put_file(path, name, bytes);
  return read_file(path);
}

void check_volume(const std::string& raw, const std::string& expected) {
  TempDir dir;
  write_file(dir.file("raw"), raw);
  EXPECT_EQ(get_file(dir.file("raw"), "cntl.sv"), expected);
  std::string report;
  EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << report;
}

std::unique_ptr<VolumeFile> open_file(disk::ImageFile& image) {
  std::unique_ptr<VolumeFile> file;
  Fault f = VolumeFile::open(image, "cntl.sv", &file);
  EXPECT_FALSE(f) << disk::describe(f);
  return file;
}

// The fields written one after the other from offset 0.
Fault write_fields(VolumeFile& file, const std::string& record) {
  size_t at = 0;
  for (size_t size : FIELDS) {
    if (Fault f = file.write(at, record.data() + at, size)) return f;
    at += size;
  }
  return {};
}

TEST(VolumeFile, FieldByFieldTheImageChangesOnlyAtTheSync) {
  std::string old = patterned_bytes(RECORD + 50, 1);
  std::string image = volume_with(KIND_2HD, {{"cntl.sv", old}});
  const std::string before = image;
  MemoryImage memory(image);
  auto file = open_file(memory);
  std::string record(RECORD, '\0');
  size_t got = 0;
  ASSERT_FALSE(file->read(0, record.data(), record.size(), &got));
  EXPECT_EQ(got, RECORD);
  EXPECT_EQ(record, old.substr(0, RECORD));
  record[YEAR_OFFSET] = 9;
  ASSERT_FALSE(write_fields(*file, record));
  EXPECT_TRUE(image == before);
  ASSERT_FALSE(file->sync());
  check_volume(image, record + old.substr(RECORD));
}

TEST(VolumeFile, AShortFileGrowsInOneGoOrNotAtAll) {
  std::string image = volume_with(KIND_2HD, {{"cntl.sv", "short"}});
  MemoryImage memory(image);
  auto file = open_file(memory);
  std::string record = patterned_bytes(RECORD, 2);
  ASSERT_FALSE(write_fields(*file, record));
  ASSERT_FALSE(file->sync());
  check_volume(image, record);

  // The same on a disk with room for two more clusters only: nothing is written.
  std::string tight = volume_with(KIND_2HD, {{"cntl.sv", "short"}});
  {
    TempDir dir;
    write_file(dir.file("raw"), tight);
    put_file(dir.file("raw"), "filler", std::string((1221 - 3) * 1024, 'f'));
    tight = read_file(dir.file("raw"));
  }
  const std::string before = tight;
  MemoryImage full(tight);
  auto cramped = open_file(full);
  ASSERT_FALSE(write_fields(*cramped, record));
  EXPECT_EQ(disk::describe(cramped->sync()), "No space left on device");
  EXPECT_TRUE(tight == before);
}

// Putting a grown file back as it was frees what it took.
TEST(VolumeFile, ShortenedAgainItGivesItsClustersBack) {
  std::string image = volume_with(KIND_1440, {{"cntl.sv", "30 bytes of an old short save.."}});
  MemoryImage memory(image);
  auto file = open_file(memory);
  std::string old(30, '\0');
  size_t got;
  ASSERT_FALSE(file->read(0, old.data(), old.size(), &got));
  ASSERT_FALSE(write_fields(*file, patterned_bytes(RECORD)));
  ASSERT_FALSE(file->sync());
  ASSERT_FALSE(file->write(0, old.data(), old.size()));
  ASSERT_FALSE(file->truncate(30));
  ASSERT_FALSE(file->sync());
  check_volume(image, old);
  TempDir dir;
  write_file(dir.file("raw"), image);
  EXPECT_EQ(file_clusters(dir.file("raw"), "cntl.sv").size(), 1u);
}

// An image whose nth write fails, or is lost though reported done; the ones after it, putting
// things back, get through.
class FailingImage : public MemoryImage {
 public:
  FailingImage(std::string& bytes, int fail_at, bool lost = false)
      : MemoryImage(bytes), fail_at_(fail_at), lost_(lost) {}
  Fault write(uint64_t offset, const void* data, size_t size) override {
    if (++writes_ == fail_at_)
      return lost_ ? Fault{} : Fault::of(Fault::Kind::image_file, "Input/output error");
    return MemoryImage::write(offset, data, size);
  }

 private:
  int fail_at_;
  bool lost_;
  int writes_ = 0;
};

// Whichever write fails, or is lost and so found by the read back, the whole store is put
// back: the FAT copies stay one.
TEST(VolumeFile, AWriteThatFailsPartWayIsPutBack) {
  const std::string start = volume_with(KIND_2HD, {{"first", "1"}, {"cntl.sv", "short"}});
  for (bool lost : {false, true}) {
    int faults = 0;
    for (int at = 1;; ++at) {
      std::string image = start;
      FailingImage failing(image, at, lost);
      auto file = open_file(failing);
      ASSERT_FALSE(write_fields(*file, patterned_bytes(RECORD, 3)));
      Fault f = file->sync();
      if (!f) break;
      ++faults;
      // A lost write is found by the read back, or as another program's by the next step.
      if (!lost) {
        EXPECT_EQ(disk::describe(f), "Input/output error") << "write " << at;
      }
      EXPECT_TRUE(image == start) << lost << ", write " << at;
    }
    EXPECT_EQ(faults, 6 + 2 + 1) << "six clusters, the FAT in each copy, the directory";
  }
}

TEST(VolumeFile, AWriteProtectedImageIsReadButNeverWritten) {
  std::string raw = volume_with(KIND_2HD, {{"cntl.sv", patterned_bytes(RECORD, 4)}});
  WrapOptions protect;
  protect.protect = true;
  for (bool flag : {true, false}) {
    Wrapped w = wrap(flag ? Wrap::d88 : Wrap::raw, raw, KIND_2HD, flag ? protect : WrapOptions{});
    std::string image = w.bytes;
    MemoryImage memory(image, flag);  // the flag, or a file that cannot be written
    auto file = open_file(memory);
    EXPECT_TRUE(file->write_protected());
    std::string record(RECORD, '\0');
    size_t got;
    ASSERT_FALSE(file->read(0, record.data(), record.size(), &got));
    EXPECT_EQ(record, patterned_bytes(RECORD, 4));
    EXPECT_EQ(disk::describe(file->write(0, "x", 1)), "Write protect");
    EXPECT_EQ(disk::describe(file->truncate(0)), "Write protect");
    ASSERT_FALSE(file->sync());
    EXPECT_TRUE(image == w.bytes);
  }
  // Nor is a missing file created on one.
  std::string empty = volume_with(KIND_2HD, {});
  MemoryImage read_only(empty, false);
  auto file = open_file(read_only);
  EXPECT_FALSE(file->exists());
  EXPECT_EQ(disk::describe(file->create(0)), "Write protect");
}

TEST(VolumeFile, AMissingFileIsCreatedEmptyAtOnce) {
  setenv("TZ", "UTC0", 1);
  tzset();
  std::string image = volume_with(KIND_2HD, {});
  MemoryImage memory(image);
  auto file = open_file(memory);
  EXPECT_FALSE(file->exists());
  ASSERT_FALSE(file->create(1709979631));  // 2024-03-09 10:20:31
  EXPECT_TRUE(file->exists());
  TempDir dir;
  write_file(dir.file("raw"), image);
  ToolResult listing = run_tool({"mdir", "-i", dir.file("raw"), "::CNTL.SV"});
  EXPECT_NE(listing.out.find("CNTL     SV          0 2024-03-09  10:20"), std::string::npos)
      << listing.out;
  EXPECT_EQ(disk::describe(file->create(0)), "File exists");
  std::vector<std::string> names;
  ASSERT_FALSE(VolumeFile::list(memory, &names));
  EXPECT_EQ(names, std::vector<std::string>{"CNTL.SV"});
}

// Only what is read is needed: a sector past the record does not stop a load or a store.
TEST(VolumeFile, ASectorMissingPastTheRecordIsNeverNeeded) {
  std::string raw = volume_with(KIND_2HD, {{"cntl.sv", patterned_bytes(RECORD + 2000, 5)}});
  RawLayout l = raw_layout(raw);
  WrapOptions omit;
  omit.omit = {l.data_start + 6};  // the file's seventh cluster
  Wrapped w = wrap(Wrap::d88, raw, KIND_2HD, omit);
  MemoryImage memory(w.bytes);
  auto file = open_file(memory);
  std::string record(RECORD, '\0');
  size_t got;
  ASSERT_FALSE(file->read(0, record.data(), record.size(), &got));
  EXPECT_EQ(record, patterned_bytes(RECORD + 2000, 5).substr(0, RECORD));
  ASSERT_FALSE(write_fields(*file, record));
  ASSERT_FALSE(file->sync());
  EXPECT_EQ(disk::describe(file->read(6200, record.data(), 100, &got)), "Sector not found");
}

// After a sync the handle reads the image again: what it reads back is what the disk holds.
TEST(VolumeFile, AfterASyncReadsComeFromTheImage) {
  std::string image = volume_with(KIND_2HD, {{"cntl.sv", patterned_bytes(RECORD)}});
  MemoryImage memory(image);
  auto file = open_file(memory);
  ASSERT_FALSE(file->write(0, "new", 3));
  ASSERT_FALSE(file->sync());
  RawLayout l = raw_layout(image);
  image[l.data_start * 1024 + 1] = 'X';  // as a write that did not land would leave it
  char back[3];
  size_t got;
  ASSERT_FALSE(file->read(0, back, 3, &got));
  EXPECT_EQ(std::string(back, 3), "nXw");
}

}  // namespace

namespace {

// The save's entry: its size, and its date and time together.
struct Stamped {
  uint32_t size;
  uint32_t stamp;
};

// Where the save's entry lies in a raw volume.
size_t entry_at(const std::string& raw) {
  RawLayout l = raw_layout(raw);
  size_t end = size_t{l.root_start + l.root_sectors} * l.sector_size;
  for (size_t at = size_t{l.root_start} * l.sector_size; at < end; at += 32)
    if (raw.compare(at, 11, "CNTL    SV ") == 0) return at;
  return std::string::npos;
}

Stamped entry_of(const std::string& raw) {
  size_t at = entry_at(raw);
  auto get = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(raw[at + i])); };
  return {get(28) | get(29) << 8 | get(30) << 16 | get(31) << 24,
          get(22) | get(23) << 8 | get(24) << 16 | get(25) << 24};
}

// A short save (30 bytes) beside another file, the free clusters before it holding what a
// deleted file left, and the record a change makes of it: its old bytes with two fields
// changed, zeros after, as the utility's first load leaves them.
struct Growing {
  std::string image = [] {
    std::string raw = make_volume(KIND_2HD, {{"first", patterned_bytes(1500, 8)},
                                             {"gone", patterned_bytes(9000, 13)},
                                             {"cntl.sv", patterned_bytes(30, 9)},
                                             {"-gone", ""}});
    // Stamped long ago, so that a store's stamp shows.
    return raw.replace(entry_at(raw) + 22, 4, "\0\0\x21\x2A", 4);
  }();
  std::string old_record = patterned_bytes(30, 9) + std::string(RECORD - 30, '\0');
  std::string new_record = [this] {
    std::string r = old_record;
    r[YEAR_OFFSET] = 9;
    r[MONEY_OFFSET] = 1;
    return r;
  }();
};

// The record as the utility loads it from an image: as far as the file goes, zeros after.
std::string loaded_record(std::string image) {
  MemoryImage memory(image);
  std::unique_ptr<VolumeFile> file;
  if (VolumeFile::open(memory, "cntl.sv", &file)) return "cannot be loaded";
  std::string record(RECORD, '\0');
  size_t got = 0;
  if (file->read(0, record.data(), record.size(), &got)) return "cannot be read";
  return record;
}

// An image whose writes stop reaching it after the first `kept`, as a kill would leave it.
class StoppingImage : public MemoryImage {
 public:
  StoppingImage(std::string& bytes, int kept) : MemoryImage(bytes), kept_(kept) {}
  Fault write(uint64_t offset, const void* data, size_t size) override {
    if (++writes_ > kept_) return Fault::of(Fault::Kind::image_file, "Input/output error");
    return MemoryImage::write(offset, data, size);
  }
  int writes() const { return writes_; }

 private:
  int kept_;
  int writes_ = 0;
};

}  // namespace

// Cut after any of its sector writes, a store leaves the save loading as it was or as it is
// stored, and a volume that fsck.fat mends with every file kept.
TEST(VolumeFile, EveryPrefixOfAStoreLoadsTheOldOrTheNewRecord) {
  Growing g;
  // The same save whole, stored in place: its record and its stamp.
  Growing whole;
  whole.old_record = patterned_bytes(RECORD + 100, 9);
  whole.new_record = whole.old_record;
  whole.new_record[YEAR_OFFSET] ^= 1;
  whole.new_record[MONEY_OFFSET] ^= 1;
  {
    TempDir dir;
    write_file(dir.file("raw"), whole.image);
    put_file(dir.file("raw"), "CNTL.SV", whole.old_record);
    whole.image = read_file(dir.file("raw"));
    whole.image.replace(entry_at(whole.image) + 22, 4, "\0\0\x21\x2A", 4);
  }
  // The short save in cluster 680, its last entry in the first FAT sector, with free clusters
  // after it: the new chain runs on into the next sector, through entry 682, which the two
  // sectors share. Written first, the sector that links it would lead into what the other has
  // not yet, and fsck.fat would cut the filler that chain then meets.
  Growing crossing;
  const std::string filler = patterned_bytes(676 * 1024, 17);
  crossing.image = make_volume(KIND_2HD, {{"first", patterned_bytes(1500, 8)},
                                          {"filler", filler},
                                          {"cntl.sv", patterned_bytes(30, 9)}});
  crossing.image.replace(entry_at(crossing.image) + 22, 4, "\0\0\x21\x2A", 4);
  {
    TempDir dir;
    write_file(dir.file("raw"), crossing.image);
    ASSERT_EQ(file_clusters(dir.file("raw"), "cntl.sv"), std::vector<unsigned>{680});
  }
  for (const Growing* c : {&g, &whole, &crossing}) {
    bool grows = c != &whole;
    for (int kept = 0;; ++kept) {
      std::string image = c->image;
      StoppingImage stopping(image, kept);
      auto file = open_file(stopping);
      ASSERT_FALSE(write_fields(*file, c->new_record.substr(0, RECORD)));
      bool done = !file->sync();
      std::string record = loaded_record(image);
      const std::string old = c->old_record.substr(0, RECORD),
                        stored = c->new_record.substr(0, RECORD);
      EXPECT_TRUE(record == old || record == stored) << grows << ", " << kept << " writes kept";
      // A grown save's new size and its stamp reach the entry in one write.
      Stamped was = entry_of(c->image), now = entry_of(image);
      if (grows) {
        EXPECT_EQ(now.size == was.size, now.stamp == was.stamp) << kept << " writes kept";
      }
      TempDir dir;
      write_file(dir.file("raw"), image);
      run_tool({"fsck.fat", "-a", dir.file("raw")});
      std::string report;
      EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << kept << " writes kept: " << report;
      EXPECT_TRUE(get_file(dir.file("raw"), "first") == patterned_bytes(1500, 8)) << kept;
      if (c == &crossing) {
        EXPECT_TRUE(get_file(dir.file("raw"), "filler") == filler) << kept << " writes kept";
      }
      std::string mended = get_file(dir.file("raw"), "cntl.sv");
      EXPECT_TRUE(mended == patterned_bytes(30, 9) || mended == c->old_record ||
                  mended == c->new_record)
          << grows << ", " << kept;
      if (done) {
        EXPECT_TRUE(record == stored);
        if (grows) {
          EXPECT_GE(kept, 4) << "the new clusters, the FAT in two copies, the entry, the record";
        } else {
          EXPECT_EQ(kept, 2) << "the record's sector, then the stamp";
        }
        break;
      }
    }
  }
}

// Killed after any write of a store, a save being created included, the next store goes
// through and leaves a disk fsck.fat finds clean, its FAT copies one: the clusters a store cut
// short left in the save's chain, in one copy only or in no file at all, are the save's again.
TEST(VolumeFile, AfterAKillTheNextStoreLeavesTheDiskClean) {
  Growing g;
  struct Start {
    const char* what;
    std::string image;
  } starts[] = {{"a short save", g.image},
                {"no save", volume_with(KIND_2HD, {{"first", patterned_bytes(1500, 8)}})}};
  for (const Start& start : starts) {
    for (int kept = 0;; ++kept) {
      std::string image = start.image;
      StoppingImage stopping(image, kept);
      auto file = open_file(stopping);
      bool done = (file->exists() || !file->create(0)) && !write_fields(*file, g.new_record) &&
                  !file->sync();
      MemoryImage next(image);
      auto again = open_file(next);
      if (!again->exists()) {
        ASSERT_FALSE(again->create(0)) << start.what << ", " << kept << " writes kept";
      }
      ASSERT_FALSE(write_fields(*again, g.new_record));
      Fault f = again->sync();
      EXPECT_FALSE(f) << start.what << ", " << kept << " writes kept: " << disk::describe(f);
      TempDir dir;
      write_file(dir.file("raw"), image);
      std::string report;
      EXPECT_TRUE(fsck_clean(dir.file("raw"), &report))
          << start.what << ", " << kept << " writes kept: " << report;
      EXPECT_TRUE(get_file(dir.file("raw"), "first") == patterned_bytes(1500, 8)) << kept;
      EXPECT_TRUE(loaded_record(image) == g.new_record) << start.what << ", " << kept;
      if (done) break;
    }
  }
}

// Clusters in no file beside an empty save are taken back only when a store of the save cut
// short can alone have left them: one whole chain of zeros, in the first FAT copy or in both.
TEST(VolumeFile, LostClustersAreTheEmptySavesOnlyWhenItsStoreAloneLeftThem) {
  const std::string base =
      volume_with(KIND_2HD, {{"first", patterned_bytes(1500, 8)}, {"cntl.sv", ""}});
  RawLayout l = raw_layout(base);
  auto set_fat = [&](std::string& r, unsigned c, unsigned value, unsigned copies) {
    for (unsigned copy = 0; copy < copies; ++copy) {
      size_t at = (l.reserved + copy * l.sectors_per_fat) * size_t{l.sector_size};
      std::vector<uint8_t> fat(r.begin() + at, r.begin() + at + l.sectors_per_fat * l.sector_size);
      disk::fat12_set(fat, c, value);
      r.replace(at, fat.size(), std::string(fat.begin(), fat.end()));
    }
  };
  // A chain of clusters 10 to 15, as a store of the record leaves it before its entry.
  auto chain = [&](unsigned copies, unsigned from = 10, unsigned count = 6) {
    std::string r = base;
    for (unsigned c = from; c < from + count; ++c)
      set_fat(r, c, c + 1 == from + count ? 0xFFF : c + 1, copies);
    return r;
  };
  struct Row {
    const char* what;
    std::string image;
    bool taken;
  } rows[] = {
      {"a chain of zeros in both copies", chain(2), true},
      {"a chain of zeros in the first copy only", chain(1), true},
      {"a chain holding a byte", chain(2), false},
      {"two chains", chain(2), false},
      {"a chain that runs into a free cluster", chain(2), false},
      {"a chain the second copy links otherwise", chain(1), false},
  };
  rows[2].image[(l.data_start + 12 - 2) * size_t{l.sector_size} + 100] = 1;
  set_fat(rows[3].image, 40, 0xFFF, 2);
  set_fat(rows[4].image, 15, 41, 2);
  set_fat(rows[5].image, 12, 40, 2);
  set_fat(rows[5].image, 12, 13, 1);
  for (Row& row : rows) {
    TempDir dir;
    write_file(dir.file("raw"), row.image);
    EXPECT_FALSE(fsck_clean(dir.file("raw"))) << row.what;
    const std::string before = row.image;
    MemoryImage memory(row.image);
    auto file = open_file(memory);
    std::string record = patterned_bytes(RECORD, 21);
    Fault f = write_fields(*file, record);
    if (!f) f = file->sync();
    if (row.taken) {
      EXPECT_FALSE(f) << row.what << ": " << disk::describe(f);
      check_volume(row.image, record);
      write_file(dir.file("raw"), row.image);
      EXPECT_EQ(file_clusters(dir.file("raw"), "cntl.sv"),
                (std::vector<unsigned>{10, 11, 12, 13, 14, 15}))
          << row.what;
    } else {
      EXPECT_EQ(disk::describe(f), "the disk is damaged: mend it with a disk tool") << row.what;
      EXPECT_TRUE(row.image == before) << row.what;
    }
  }
}

// An image that lets another program (mcopy, which takes no lock) add a file after the store's
// nth write.
class SharedImage : public MemoryImage {
 public:
  SharedImage(std::string& bytes, int after) : MemoryImage(bytes), bytes_(bytes), after_(after) {}
  Fault write(uint64_t offset, const void* data, size_t size) override {
    Fault f = MemoryImage::write(offset, data, size);
    if (++writes_ == after_) {
      TempDir dir;
      write_file(dir.file("raw"), bytes_);
      put_file(dir.file("raw"), "theirs", patterned_bytes(3000, 10));
      bytes_ = read_file(dir.file("raw"));
    }
    return f;
  }

 private:
  std::string& bytes_;
  int after_;
  int writes_ = 0;

 public:
  int writes() const { return writes_; }
};

// Another program's file, added while a store grows the save, is never undone: the store goes
// through with it in place, or stops as the disk error "another program wrote to the disk
// meanwhile" with its own writes put back, and a Retry stores.
TEST(VolumeFile, AFileAddedDuringAStoreIsKept) {
  Growing g;
  int stopped = 0;
  for (int after = 0;; ++after) {
    std::string image = g.image;
    SharedImage shared(image, after);
    auto file = open_file(shared);
    ASSERT_FALSE(write_fields(*file, g.new_record));
    if (after == 0) {  // between the open and the sync
      TempDir dir;
      write_file(dir.file("raw"), image);
      put_file(dir.file("raw"), "theirs", patterned_bytes(3000, 10));
      image = read_file(dir.file("raw"));
    }
    Fault f = file->sync();
    if (after > shared.writes()) break;
    TempDir dir;
    write_file(dir.file("raw"), image);
    std::string report;
    EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << "after write " << after << ": " << report;
    EXPECT_TRUE(get_file(dir.file("raw"), "theirs") == patterned_bytes(3000, 10)) << after;
    EXPECT_TRUE(get_file(dir.file("raw"), "first") == patterned_bytes(1500, 8)) << after;
    if (f) {
      ++stopped;
      EXPECT_EQ(disk::describe(f), "another program wrote to the disk meanwhile") << after;
      EXPECT_TRUE(loaded_record(image) == g.old_record) << after;
      MemoryImage again(image);
      auto retry = open_file(again);
      ASSERT_FALSE(write_fields(*retry, g.new_record));
      ASSERT_FALSE(retry->sync()) << after;
      write_file(dir.file("raw"), image);
      EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << after << ": " << report;
      EXPECT_TRUE(get_file(dir.file("raw"), "theirs") == patterned_bytes(3000, 10)) << after;
    }
    EXPECT_TRUE(loaded_record(image) == g.new_record) << after;
  }
  EXPECT_GT(stopped, 0) << "mcopy took the clusters the store had found at least once";
}

// The save's clusters in an image held in memory, as mtools reads them from its file.
std::vector<unsigned> save_clusters(const std::string& image) {
  TempDir dir;
  write_file(dir.file("raw"), image);
  return file_clusters(dir.file("raw"), "cntl.sv");
}

// A store that cuts the save back (as the put back of a grown save does) frees its last
// clusters; mcopy may then put a file of its own there before the store's next write fails. What
// the store puts back never links the save again into that file's clusters, nor frees them.
TEST(VolumeFile, ACutSavePutBackNeverChainsAFileAddedInItsFreedClusters) {
  std::string longer = patterned_bytes(RECORD + 4000, 5);
  const std::string start = volume_with(KIND_1440, {{"cntl.sv", longer}});
  std::vector<unsigned> had = save_clusters(start);
  int taken = 0;
  for (int after = 1;; ++after) {
    std::string image = start;
    SharedImage shared(image, after);
    auto file = open_file(shared);
    ASSERT_FALSE(file->truncate(RECORD));
    Fault f = file->sync();
    if (after > shared.writes()) break;
    TempDir dir;
    write_file(dir.file("raw"), image);
    std::vector<unsigned> save = file_clusters(dir.file("raw"), "cntl.sv"),
                          theirs = file_clusters(dir.file("raw"), "theirs");
    for (unsigned c : theirs)
      EXPECT_EQ(std::count(save.begin(), save.end(), c), 0)
          << "after write " << after << ": the save chains cluster " << c << " of theirs";
    EXPECT_TRUE(get_file(dir.file("raw"), "theirs") == patterned_bytes(3000, 10)) << after;
    std::string report;
    EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << "after write " << after << ": " << report;
    // Found before the next write, or by the read back after the last.
    if (f) {
      EXPECT_TRUE(disk::describe(f) == "another program wrote to the disk meanwhile" ||
                  disk::describe(f) == "the data read back differs")
          << after << ": " << disk::describe(f);
    }
    taken += f && std::any_of(theirs.begin(), theirs.end(), [&](unsigned c) {
               return std::count(had.begin(), had.end(), c) > 0;
             });
  }
  EXPECT_GT(taken, 0) << "mcopy took the freed clusters before a write that failed";
}

// Another program (mcopy -o) replaces the save itself between the store's open and its sync,
// with a file of the same size that may take the same slot and clusters: the store refuses and
// writes nothing, rather than its changed bytes over the new file's.
TEST(VolumeFile, ASaveReplacedBeforeTheSyncIsNotWrittenOver) {
  struct Row {
    const char* what;
    std::string theirs;
    const char* when;
  } rows[] = {
      {"the same size, another time", patterned_bytes(RECORD, 23), "2001-02-03 04:05"},
      {"a longer file", patterned_bytes(RECORD + 900, 24), "2001-02-03 04:05"},
      {"the same size and time", patterned_bytes(RECORD, 25), "2024-03-09 10:20"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    write_file(dir.file("cntl.sv"), patterned_bytes(RECORD, 22));
    ASSERT_EQ(run_tool({"touch", "-d", "2024-03-09 10:20", dir.file("cntl.sv")}).status, 0);
    write_file(dir.file("raw"), volume_with(KIND_2HD, {{"first", "1"}}));
    ASSERT_EQ(
        run_tool({"mcopy", "-m", "-i", dir.file("raw"), dir.file("cntl.sv"), "::CNTL.SV"}).status,
        0);
    std::string image = read_file(dir.file("raw"));
    MemoryImage memory(image);
    auto file = open_file(memory);
    std::string record(RECORD, '\0');
    size_t got;
    ASSERT_FALSE(file->read(0, record.data(), record.size(), &got));
    record[YEAR_OFFSET] ^= 1;
    ASSERT_FALSE(write_fields(*file, record));
    write_file(dir.file("raw"), image);
    write_file(dir.file("cntl.sv"), row.theirs);
    ASSERT_EQ(run_tool({"touch", "-d", row.when, dir.file("cntl.sv")}).status, 0);
    ASSERT_EQ(
        run_tool({"mcopy", "-o", "-m", "-i", dir.file("raw"), dir.file("cntl.sv"), "::CNTL.SV"})
            .status,
        0);
    image = read_file(dir.file("raw"));
    const std::string replaced = image;
    EXPECT_EQ(disk::describe(file->sync()), "another program wrote to the disk meanwhile")
        << row.what;
    EXPECT_TRUE(image == replaced) << row.what;
  }
}

// An image on which another program (mtools, which takes no lock) writes back, after the
// store's nth write, the FAT it read before the store began, with a file of its own in it.
class StaleFatImage : public MemoryImage {
 public:
  StaleFatImage(std::string& bytes, int after, std::string stale)
      : MemoryImage(bytes), bytes_(bytes), after_(after), stale_(std::move(stale)) {}
  Fault write(uint64_t offset, const void* data, size_t size) override {
    RawLayout l = raw_layout(bytes_);
    bool root = offset >= size_t{l.root_start} * l.sector_size &&
                offset < size_t{l.data_start} * l.sector_size;
    (writes_ < after_ ? root_before : root_after) |= root;
    Fault f = MemoryImage::write(offset, data, size);
    if (++writes_ == after_) {
      size_t from = size_t{l.reserved} * l.sector_size, to = size_t{l.root_start} * l.sector_size;
      bytes_.replace(from, to - from, stale_, from, to - from);
    }
    return f;
  }
  int writes() const { return writes_; }
  bool root_before = false, root_after = false;  // the directory written before, after it

 private:
  std::string& bytes_;
  int after_;
  std::string stale_;
  int writes_ = 0;
};

// mtools writes its stale FAT over a growing store's new chain, at any moment of the store:
// before the store's FAT it changes nothing, and the store is whole; after it, the store fails
// and the save still loads, as it was, on a disk fsck.fat mends with every other file whole.
TEST(VolumeFile, AStaleFatWrittenOverAGrowingStoreLeavesASaveThatLoads) {
  Growing g;
  int failed = 0;
  for (int after = 1;; ++after) {
    std::string image = g.image;
    StaleFatImage stale(image, after, g.image);
    auto file = open_file(stale);
    ASSERT_FALSE(write_fields(*file, g.new_record));
    Fault f = file->sync();
    if (after > stale.writes()) break;
    TempDir dir;
    write_file(dir.file("raw"), image);
    std::string report;
    if (!f) {
      EXPECT_TRUE(loaded_record(image) == g.new_record) << "after write " << after;
      EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << after << ": " << report;
      continue;
    }
    ++failed;
    EXPECT_TRUE(loaded_record(image) == g.old_record) << "after write " << after;
    // The new length never goes out over a chain that is no longer there.
    if (!stale.root_before) {
      EXPECT_FALSE(stale.root_after) << "after write " << after;
    }
    run_tool({"fsck.fat", "-a", dir.file("raw")});
    EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << after << ": " << report;
    EXPECT_TRUE(get_file(dir.file("raw"), "first") == patterned_bytes(1500, 8)) << after;
    EXPECT_TRUE(get_file(dir.file("raw"), "cntl.sv") == patterned_bytes(30, 9)) << after;
  }
  EXPECT_GT(failed, 0) << "the stale FAT never came after the store's";
}

// DOS opens a read-only file for reading only: a view works, a store is refused as a folder
// refuses a file it may not write. Hidden and system files are written as any.
TEST(VolumeFile, AReadOnlySaveIsReadButNeverWritten) {
  struct Row {
    const char* attribute;
    std::string fault;
  } rows[] = {{"+r", "Permission denied"}, {"+h", ""}, {"+s", ""}};
  for (const Row& row : rows) {
    TempDir dir;
    std::string path = dir.file("raw");
    write_file(path, volume_with(KIND_2HD, {{"cntl.sv", patterned_bytes(RECORD, 11)}}));
    ASSERT_EQ(run_tool({"mattrib", "-i", path, row.attribute, "::CNTL.SV"}).status, 0);
    std::string image = read_file(path);
    const std::string before = image;
    MemoryImage memory(image);
    auto file = open_file(memory);
    std::string record(RECORD, '\0');
    size_t got;
    ASSERT_FALSE(file->read(0, record.data(), record.size(), &got));
    EXPECT_EQ(record, patterned_bytes(RECORD, 11)) << row.attribute;
    record[YEAR_OFFSET] ^= 1;
    Fault f = write_fields(*file, record);
    if (!f) f = file->sync();
    EXPECT_EQ(disk::describe(f), row.fault) << row.attribute;
    EXPECT_EQ(disk::describe(file->writable()), row.fault) << row.attribute;
    if (!row.fault.empty()) {
      EXPECT_TRUE(image == before) << row.attribute;
    } else {
      check_volume(image, record);
    }
  }
}

// A store that wrote stamps the entry with the local time, the size with it when it grows; one
// that changed nothing leaves the entry as it was.
TEST(VolumeFile, AWrittenSaveIsStampedWithTheLocalTime) {
  setenv("TZ", "UTC0", 1);
  tzset();
  auto stamp_of = [](const std::string& image) {
    TempDir dir;
    write_file(dir.file("raw"), image);
    std::string out = run_tool({"mdir", "-i", dir.file("raw"), "::CNTL.SV"}).out;
    size_t at = out.find("CNTL     SV");
    return at == std::string::npos ? out : out.substr(at, 45);
  };
  for (const std::string& old :
       {std::string("30 bytes of an old short save.."), patterned_bytes(RECORD, 12)}) {
    std::string image = volume_with(KIND_2HD, {{"cntl.sv", old}});
    // mcopy keeps the time of the file it copies: make it an old one.
    {
      TempDir dir;
      write_file(dir.file("raw"), image);
      write_file(dir.file("cntl.sv"), old);
      ASSERT_EQ(run_tool({"touch", "-d", "2001-02-03 04:05", dir.file("cntl.sv")}).status, 0);
      ASSERT_EQ(
          run_tool({"mcopy", "-o", "-m", "-i", dir.file("raw"), dir.file("cntl.sv"), "::CNTL.SV"})
              .status,
          0);
      image = read_file(dir.file("raw"));
    }
    ASSERT_NE(stamp_of(image).find("2001-02-03   4:05"), std::string::npos) << stamp_of(image);
    MemoryImage memory(image);
    auto unchanged = open_file(memory);
    std::string record(RECORD, '\0');
    size_t got;
    ASSERT_FALSE(unchanged->read(0, record.data(), record.size(), &got));
    ASSERT_FALSE(write_fields(*unchanged, record.substr(0, RECORD)));
    if (old.size() >= RECORD) {
      ASSERT_FALSE(unchanged->sync());
      EXPECT_NE(stamp_of(image).find("2001-02-03   4:05"), std::string::npos) << stamp_of(image);
    }
    std::time_t now = std::time(nullptr);
    auto file = open_file(memory);
    record[YEAR_OFFSET] ^= 1;
    ASSERT_FALSE(write_fields(*file, record));
    ASSERT_FALSE(file->sync());
    char want[32];
    std::strftime(want, sizeof want, "%Y-%m-%d", std::gmtime(&now));
    EXPECT_NE(stamp_of(image).find(want), std::string::npos) << stamp_of(image);
    EXPECT_NE(stamp_of(image).find(std::to_string(RECORD)), std::string::npos) << stamp_of(image);
  }
}

namespace {

// An image that the disk's faults and another program act on, call by call: each write may be
// lost or fail, another program may act after it, and a read may fail.
class ActedOnImage : public MemoryImage {
 public:
  enum class Write { done, lost, fails };
  explicit ActedOnImage(std::string& bytes) : MemoryImage(bytes), bytes(bytes) {}
  Fault write(uint64_t offset, const void* data, size_t size) override {
    Write w = before_write(offset, ++writes);
    if (w == Write::fails) return Fault::of(Fault::Kind::image_file, "Input/output error");
    if (w == Write::lost) return {};
    Fault f = MemoryImage::write(offset, data, size);
    after_write(offset);
    return f;
  }
  Fault read(uint64_t offset, void* buffer, size_t size) override {
    ++reads;
    if (reads >= fail_reads_from && reads < fail_reads_from + fail_reads)
      return Fault::of(Fault::Kind::image_file, "Input/output error");
    return MemoryImage::read(offset, buffer, size);
  }
  std::function<Write(uint64_t offset, int nth)> before_write = [](uint64_t, int) {
    return Write::done;
  };
  std::function<void(uint64_t offset)> after_write = [](uint64_t) {};
  int reads = 0, fail_reads_from = 0, fail_reads = 0;  // these reads fail, one after the other
  std::string& bytes;
  int writes = 0;
};

bool fat_copies_same(const std::string& raw) {
  RawLayout l = raw_layout(raw);
  size_t size = size_t{l.sectors_per_fat} * l.sector_size,
         first = size_t{l.reserved} * l.sector_size;
  for (unsigned copy = 1; copy < l.fats; ++copy)
    if (raw.compare(first, size, raw, first + copy * size, size) != 0) return false;
  return true;
}

// Which copy of the FAT an offset of a raw volume falls in, or -1.
int fat_copy_at(const std::string& raw, uint64_t offset) {
  RawLayout l = raw_layout(raw);
  uint64_t first = uint64_t{l.reserved} * l.sector_size,
           size = uint64_t{l.sectors_per_fat} * l.sector_size;
  if (offset < first || offset >= first + l.fats * size) return -1;
  return static_cast<int>((offset - first) / size);
}

// Another program's file as a tool that writes a FAT entry at a time (in every copy) leaves it:
// its chain through `clusters`, then its entry in the first free root slot.
void add_chain(std::string& raw, const std::vector<unsigned>& clusters) {
  RawLayout l = raw_layout(raw);
  for (size_t k = 0; k < clusters.size(); ++k) {
    unsigned c = clusters[k], value = k + 1 < clusters.size() ? clusters[k + 1] : 0xFFF;
    for (unsigned copy = 0; copy < l.fats; ++copy) {
      size_t at = (size_t{l.reserved} + copy * l.sectors_per_fat) * l.sector_size + c + c / 2;
      unsigned pair = static_cast<uint8_t>(raw[at]) | static_cast<uint8_t>(raw[at + 1]) << 8;
      pair = c % 2 == 0 ? (pair & 0xF000) | value : (pair & 0x000F) | value << 4;
      raw[at] = static_cast<char>(pair & 0xFF);
      raw[at + 1] = static_cast<char>(pair >> 8);
    }
  }
}

void add_entry(std::string& raw, unsigned first, uint32_t size) {
  RawLayout l = raw_layout(raw);
  size_t slot = size_t{l.root_start} * l.sector_size;
  while (raw[slot] != 0 && static_cast<uint8_t>(raw[slot]) != 0xE5) slot += 32;
  std::string entry(32, '\0');
  entry.replace(0, 11, "THEIRS  DAT");
  entry[11] = 0x20;
  entry[26] = static_cast<char>(first & 0xFF);
  entry[27] = static_cast<char>(first >> 8);
  for (int i = 0; i < 4; ++i) entry[28 + i] = static_cast<char>(size >> (8 * i));
  raw.replace(slot, 32, entry);
}

}  // namespace

// Reads fail while a failed store is undone. One read that fails is tried again, and the undo
// goes on. Two one after the other and the undo stops, as it cannot know which clusters another
// program took since: what it could not undo stays, and the file then fails every call, so that
// drive B says the save is part-written rather than that it is as it was, though the disk reads
// again.
TEST(VolumeFile, AnUndoThatCannotReadTheDiskSaysSo) {
  Growing g;
  for (int failing : {1, 2}) {
    int apart = 0;
    bool stored = false;
    for (int at = 1; !stored; ++at) {
      for (int read = 1;; ++read) {
        std::string image = g.image;
        ActedOnImage acted(image);
        acted.before_write = [&](uint64_t, int nth) {
          if (nth != at) return ActedOnImage::Write::done;
          acted.fail_reads_from = acted.reads + read;
          acted.fail_reads = failing;
          return ActedOnImage::Write::fails;
        };
        auto file = open_file(acted);
        ASSERT_FALSE(write_fields(*file, g.new_record));
        stored = !file->sync();  // the store has fewer writes than `at`
        if (stored || acted.reads < acted.fail_reads_from) break;
        if (fat_copies_same(image)) continue;
        ++apart;
        EXPECT_EQ(failing, 2) << "write " << at << ", read " << read;
        char byte;
        size_t got;
        EXPECT_TRUE(file->read(0, &byte, 1, &got)) << "write " << at << ", read " << read;
      }
    }
    EXPECT_EQ(apart > 0, failing == 2) << failing << " reads failing";
  }
}

// The first FAT copy's write of a growing store is lost, and mcopy then puts a file of its own
// in the clusters the store had taken, free in that copy: the store stops before its entry, and
// its undo restores in the second copy every entry of its chain but theirs, whole, beside theirs
// in the same byte, so that the copies are one again with their file in both.
TEST(VolumeFile, AnEntryBesideAnotherProgramsInOneByteIsRestoredWhole) {
  // The save alone, its new clusters the first free ones, where mcopy looks first.
  const std::string start = volume_with(KIND_2HD, {{"cntl.sv", patterned_bytes(30, 9)}});
  const std::string old_record = patterned_bytes(30, 9) + std::string(RECORD - 30, '\0');
  std::string new_record = old_record;
  new_record[YEAR_OFFSET] = 9;
  for (size_t theirs = 1; theirs <= 4; ++theirs) {
    std::string image = start;
    ActedOnImage acted(image);
    bool added = false;
    acted.before_write = [&](uint64_t offset, int) {
      return fat_copy_at(image, offset) == 0 ? ActedOnImage::Write::lost
                                             : ActedOnImage::Write::done;
    };
    acted.after_write = [&](uint64_t offset) {
      if (fat_copy_at(image, offset) != 1 || added) return;
      added = true;
      std::vector<unsigned> clusters;
      for (unsigned c = 3; c < 3 + theirs; ++c) clusters.push_back(c);
      add_chain(image, clusters);
      add_entry(image, clusters[0], static_cast<uint32_t>(theirs * 1024 - 100));
    };
    auto file = open_file(acted);
    ASSERT_FALSE(write_fields(*file, new_record));
    EXPECT_EQ(disk::describe(file->sync()), "another program wrote to the disk meanwhile");
    ASSERT_TRUE(added);
    EXPECT_TRUE(fat_copies_same(image)) << theirs << " clusters";
    TempDir dir;
    write_file(dir.file("raw"), image);
    std::string report;
    EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << theirs << ": " << report;
    EXPECT_EQ(file_clusters(dir.file("raw"), "theirs.dat").size(), theirs);
    EXPECT_TRUE(loaded_record(image) == old_record) << theirs;
  }
}

// A store that cuts the save back frees its last clusters, and another program takes one of
// them, a FAT entry at a time, before the store's write of the second FAT copy: that copy is
// then neither as the store found it nor as it would leave it, and the store stops. Its undo
// leaves the link into their cluster cut in the first copy, and cuts it in the second too, so
// that the copies are one; and where their file has the end mark the save's last cluster had,
// and its entry is not on the disk yet, the cluster is still theirs: the save never links it
// again.
TEST(VolumeFile, ACutLeftByAnUndoIsInEveryFatCopy) {
  const std::string longer = patterned_bytes(RECORD + 4000, 5);
  const std::string start = volume_with(KIND_1440, {{"cntl.sv", longer}});
  std::vector<unsigned> had = save_clusters(start);
  ASSERT_GT(had.size(), 15u);
  struct Row {
    const char* what;
    unsigned taken;
    bool entry_later;  // their entry written after the store has stopped
  } rows[] = {
      {"a freed cluster in the middle", had[had.size() - 3], false},
      {"the save's last cluster, its entry not yet written", had.back(), true},
  };
  for (const Row& row : rows) {
    std::string image = start;
    ActedOnImage acted(image);
    bool taken = false, failed = false;
    acted.before_write = [&](uint64_t offset, int) {
      // The second copy's first write fails where nothing else stops it.
      if (fat_copy_at(image, offset) != 1 || !row.entry_later || failed)
        return ActedOnImage::Write::done;
      failed = true;
      return ActedOnImage::Write::fails;
    };
    acted.after_write = [&](uint64_t offset) {
      if (fat_copy_at(image, offset) != 0 || taken) return;
      taken = true;
      add_chain(image, {row.taken});
      if (!row.entry_later) add_entry(image, row.taken, 100);
    };
    auto file = open_file(acted);
    ASSERT_FALSE(file->truncate(RECORD));
    ASSERT_TRUE(file->sync()) << row.what;
    ASSERT_TRUE(taken) << row.what;
    if (row.entry_later) add_entry(image, row.taken, 100);
    EXPECT_TRUE(fat_copies_same(image)) << row.what;
    TempDir dir;
    write_file(dir.file("raw"), image);
    std::vector<unsigned> save = file_clusters(dir.file("raw"), "cntl.sv");
    EXPECT_EQ(std::count(save.begin(), save.end(), row.taken), 0) << row.what;
    EXPECT_EQ(file_clusters(dir.file("raw"), "theirs.dat"), std::vector<unsigned>{row.taken})
        << row.what;
    EXPECT_TRUE(get_file(dir.file("raw"), "cntl.sv").substr(0, RECORD) == longer.substr(0, RECORD))
        << row.what;
    run_tool({"fsck.fat", "-a", dir.file("raw")});
    std::string report;
    EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << row.what << ": " << report;
    EXPECT_EQ(file_clusters(dir.file("raw"), "theirs.dat"), std::vector<unsigned>{row.taken})
        << row.what << ", once fsck.fat has mended the disk";
  }
}

// A store that empties the save frees its first cluster, and another program takes it: before
// the store's write of the second FAT copy, which then stops, or while the undo runs, once it has
// put the first copy back. The undo never gives the save's entry that cluster again: the entry
// stays empty, as the store left it, and in the undo the rest of the old chain is lost clusters,
// as a store cut short after its directory write leaves them, which fsck.fat frees.
TEST(VolumeFile, TheSavesFirstClusterAnotherProgramTookIsNotGivenBackByTheUndo) {
  const std::string start =
      volume_with(KIND_1440, {{"cntl.sv", patterned_bytes(RECORD + 4000, 5)}});
  std::vector<unsigned> had = save_clusters(start);
  ASSERT_FALSE(had.empty());
  struct Row {
    const char* what;
    int after_first_copy_write;  // taken after this write of the first FAT copy
    bool second_copy_fails;      // the store's write of the second copy fails
    bool clean;                  // fsck.fat finds nothing to mend
  } rows[] = {
      {"during the store", 1, false, true},
      {"during the undo", 2, true, false},
  };
  for (const Row& row : rows) {
    std::string image = start;
    ActedOnImage acted(image);
    bool failed = false;
    int first_copy = 0;
    acted.before_write = [&](uint64_t offset, int) {
      if (fat_copy_at(image, offset) != 1 || !row.second_copy_fails || failed)
        return ActedOnImage::Write::done;
      failed = true;
      return ActedOnImage::Write::fails;
    };
    acted.after_write = [&](uint64_t offset) {
      if (fat_copy_at(image, offset) != 0 || ++first_copy != row.after_first_copy_write) return;
      add_chain(image, {had.front()});
      add_entry(image, had.front(), 100);
    };
    auto file = open_file(acted);
    ASSERT_FALSE(file->truncate(0));
    EXPECT_TRUE(file->sync()) << row.what;
    ASSERT_GE(first_copy, row.after_first_copy_write) << row.what;
    TempDir dir;
    write_file(dir.file("raw"), image);
    EXPECT_TRUE(file_clusters(dir.file("raw"), "cntl.sv").empty()) << row.what;
    EXPECT_EQ(file_clusters(dir.file("raw"), "theirs.dat"), std::vector<unsigned>{had.front()})
        << row.what;
    std::string report;
    EXPECT_EQ(fsck_clean(dir.file("raw"), &report), row.clean) << row.what << ": " << report;
    run_tool({"fsck.fat", "-a", dir.file("raw")});
    EXPECT_TRUE(fsck_clean(dir.file("raw"), &report)) << row.what << ": " << report;
    EXPECT_EQ(file_clusters(dir.file("raw"), "theirs.dat"), std::vector<unsigned>{had.front()})
        << row.what << ", once fsck.fat has mended the disk";
  }
}

// A store that cuts the save back and writes its record fails at the record: the undo puts the
// chain back in the second FAT copy first, and another program takes a cluster of it there, as
// free in the first copy, and lets it go again before the first copy is put back. That cluster
// counts as taken: the undo leaves the link to it cut in both copies, never one chain in the
// first copy beside a free entry in the second.
TEST(VolumeFile, AClusterAnotherProgramTookAndLetGoDuringTheUndoStaysCut) {
  const std::string longer = patterned_bytes(RECORD + 4000, 5);
  const std::string start = volume_with(KIND_1440, {{"cntl.sv", longer}});
  std::vector<unsigned> had = save_clusters(start);
  const unsigned taken = had[had.size() - 3];
  std::string image = start;
  ActedOnImage acted(image);
  int second_copy = 0;
  bool record_failed = false;
  acted.before_write = [&](uint64_t offset, int) {
    RawLayout l = raw_layout(image);
    bool data = offset >= uint64_t{l.data_start} * l.sector_size;
    if (!data || record_failed) return ActedOnImage::Write::done;
    record_failed = true;
    return ActedOnImage::Write::fails;
  };
  acted.after_write = [&](uint64_t offset) {
    // The undo's own write of the second copy: the store's was the first.
    if (fat_copy_at(image, offset) != 1 || ++second_copy != 2) return;
    add_chain(image, {taken});  // taken, then let go
    RawLayout l = raw_layout(image);
    for (unsigned copy = 0; copy < l.fats; ++copy) {
      size_t at =
          (size_t{l.reserved} + copy * l.sectors_per_fat) * l.sector_size + taken + taken / 2;
      unsigned pair = static_cast<uint8_t>(image[at]) | static_cast<uint8_t>(image[at + 1]) << 8;
      pair = taken % 2 == 0 ? pair & 0xF000 : pair & 0x000F;
      image[at] = static_cast<char>(pair & 0xFF);
      image[at + 1] = static_cast<char>(pair >> 8);
    }
  };
  auto file = open_file(acted);
  std::string record = longer.substr(0, RECORD);
  record[YEAR_OFFSET] ^= 1;
  ASSERT_FALSE(file->write(0, record.data(), record.size()));
  ASSERT_FALSE(file->truncate(RECORD));
  EXPECT_TRUE(file->sync());
  ASSERT_TRUE(record_failed);
  ASSERT_GE(second_copy, 2) << "the undo put the second copy back";
  EXPECT_TRUE(fat_copies_same(image));
  TempDir dir;
  write_file(dir.file("raw"), image);
  std::vector<unsigned> save = file_clusters(dir.file("raw"), "cntl.sv");
  EXPECT_EQ(std::count(save.begin(), save.end(), taken), 0);
  EXPECT_TRUE(get_file(dir.file("raw"), "cntl.sv").substr(0, RECORD) == longer.substr(0, RECORD));
}
