// The file layer over the volume: drive B's loads and stores as the handle makes them, a call at
// a time, reach the image only at the sync, all at once or not at all.
#include "platform/disk/volume_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

// An image whose nth write fails; the ones after it, putting things back, get through.
class FailingImage : public MemoryImage {
 public:
  FailingImage(std::string& bytes, int fail_at) : MemoryImage(bytes), fail_at_(fail_at) {}
  Fault write(uint64_t offset, const void* data, size_t size) override {
    if (++writes_ == fail_at_) return Fault::of_errno(EIO);
    return MemoryImage::write(offset, data, size);
  }

 private:
  int fail_at_;
  int writes_ = 0;
};

TEST(VolumeFile, AWriteThatFailsPartWayIsPutBack) {
  const std::string start = volume_with(KIND_2HD, {{"first", "1"}, {"cntl.sv", "short"}});
  int faults = 0;
  for (int at = 1;; ++at) {
    std::string image = start;
    FailingImage failing(image, at);
    auto file = open_file(failing);
    ASSERT_FALSE(write_fields(*file, patterned_bytes(RECORD, 3)));
    Fault f = file->sync();
    if (!f) break;
    ++faults;
    EXPECT_EQ(disk::describe(f), "Input/output error") << "write " << at;
    EXPECT_TRUE(image == start) << "write " << at;
  }
  EXPECT_EQ(faults, 6 + 2 + 1) << "six clusters, the FAT in each copy, the directory";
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
