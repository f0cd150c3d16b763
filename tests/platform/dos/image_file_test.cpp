// The image file as the volume's layers see it, over a file that moves a byte a call and fails
// at the call a test chooses; and drive B's handle on a file inside a real image.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/disk/fault.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/system.h"
#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

using disk::Fault;
using dos::DriveError;

struct ByteAtATime : dos::DriveFile {
  std::string bytes = "0123456789";
  int calls = 0;
  int fail_at = 0;  // the call that fails with EIO; 0 for none

  DriveError failing() {
    if (++calls != fail_at) return {};
    return DriveError{host::DriveFault::io, "Input/output error"};
  }
  DriveError lock() override { return {}; }
  DriveError identity(dos::FileIdentity*) override { return {}; }
  DriveError writable() override { return {}; }
  DriveError read_at(uint64_t offset, char* buffer, size_t size, size_t* got) override {
    if (DriveError e = failing()) return e;
    *got = offset < bytes.size() && size > 0 ? 1 : 0;
    if (*got) *buffer = bytes[offset];
    return {};
  }
  DriveError write_at(uint64_t offset, const char* data, size_t size, size_t* done) override {
    if (DriveError e = failing()) return e;
    *done = size > 0 ? 1 : 0;
    if (*done) bytes[offset] = *data;
    return {};
  }
  DriveError size(uint64_t* size) override {
    *size = bytes.size();
    return {};
  }
  DriveError set_size(uint64_t size) override {
    bytes.resize(size);
    return {};
  }
  DriveError sync() override { return failing(); }
  DriveError close() override { return {}; }
};

TEST(FileImage, ShortCallsAreCarriedOn) {
  ByteAtATime file;
  dos::FileImage image(file, 10, true);
  char buffer[4];
  ASSERT_FALSE(image.read(3, buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "3456");
  ASSERT_FALSE(image.write(6, "abcd", 4));
  EXPECT_EQ(file.bytes, "012345abcd");
  EXPECT_EQ(image.write(7, "abcd", 4).kind, Fault::Kind::missing_sector) << "an image never grows";
  EXPECT_EQ(image.read(7, buffer, 4).kind, Fault::Kind::missing_sector);
}

TEST(FileImage, FailuresAreFaultsWithTheFilesWords) {
  ByteAtATime file;
  dos::FileImage image(file, 10, true);
  char buffer[4];
  file.calls = 0;
  file.fail_at = 3;
  Fault f = image.read(0, buffer, 4);
  EXPECT_EQ(f.kind, Fault::Kind::image_file);
  EXPECT_EQ(f.detail, "Input/output error");
  EXPECT_EQ(image.failure().fault, host::DriveFault::io) << "the file's own failure, kept";
  file.calls = 0;
  EXPECT_EQ(image.write(0, "abcd", 4).detail, "Input/output error");
  EXPECT_EQ(file.bytes, "ab23456789") << "what a write cut short leaves";
  file.calls = 0;
  file.fail_at = 1;
  EXPECT_EQ(image.sync().detail, "Input/output error");
  // Shortened behind the program's back: the sectors past the new end are gone.
  file.fail_at = 0;
  file.bytes.resize(5);
  EXPECT_EQ(image.read(4, buffer, 4).kind, Fault::Kind::missing_sector);
  dos::FileImage read_only(file, 5, false);
  EXPECT_EQ(disk::describe(read_only.write(0, "x", 1)), "Write protect");
  EXPECT_EQ(file.bytes, "ab234");
}

// After a sync that fails, the handle reads the image again: what it had read and written is
// gone, so that a put back judges the file as the disk holds it, not as the handle last saw it.
// A read that earlier reads cover, one or several, comes from them; a write, or a store about
// to read the disk again, sends every read to the file until the next sync. Another program's
// byte changed meanwhile shows only in what goes to the file.
TEST(FileImage, ReadsKeptCoverLaterOnesUntilAWriteOrAStoreForgetsThem) {
  ByteAtATime file;
  dos::FileImage image(file, 10, true);
  char buffer[8];
  auto read = [&](uint64_t at, size_t n) {
    file.calls = 0;
    EXPECT_FALSE(image.read(at, buffer, n));
    return std::make_pair(std::string(buffer, n), file.calls);
  };
  EXPECT_EQ(read(0, 4), std::make_pair(std::string("0123"), 4));
  EXPECT_EQ(read(4, 3), std::make_pair(std::string("456"), 3));
  file.bytes[5] = 'x';  // another program's, not seen through what is kept
  struct Row {
    uint64_t at;
    size_t size;
    const char* bytes;
    int calls;  // to the file
  } rows[] = {
      {1, 2, "12", 0},       // inside one read
      {2, 5, "23456", 0},    // across two
      {0, 7, "0123456", 0},  // both whole
      {5, 3, "x67", 3},      // past them: read from the file whole
      {5, 3, "x67", 0},      // and kept from then on
  };
  for (const Row& r : rows)
    EXPECT_EQ(read(r.at, r.size), std::make_pair(std::string(r.bytes), r.calls)) << r.at;
  ASSERT_FALSE(image.write(9, "w", 1));
  EXPECT_EQ(read(5, 3).second, 3) << "a write drops what was kept";
  image.forget_reads();
  EXPECT_EQ(read(5, 3).second, 3);
  EXPECT_EQ(read(5, 3).second, 3) << "forgotten: every read goes to the file";
  ASSERT_FALSE(image.sync());
  EXPECT_EQ(read(5, 3).second, 3);
  EXPECT_EQ(read(6, 2).second, 0) << "after a sync, what is read is kept again";
}

TEST(ImageDrive, AfterASyncFailsTheHandleReadsTheImageAgain) {
  TempDir dir;
  const std::string path = dir.file("disk.img");
  const std::string old = patterned_bytes(5699, 1);
  write_file(path, make_volume(KIND_2HD, {{"first", "1"}, {"cntl.sv", old}}));
  RawLayout l = raw_layout(read_file(path));
  const size_t save_at = (l.data_start + file_clusters(path, "cntl.sv")[0] - 2) * l.sector_size;
  dos::sys() = dos::System{};
  dos::sys().drive_b.path = path;
  dos::sys().drive_b.is_image = true;
  std::unique_ptr<dos::DriveFile> file;
  ASSERT_FALSE(dos::image_drive().open("cntl.sv", dos::OpenMode::read_write, &file));
  std::string record(old.size(), '\0');
  size_t got = 0;
  ASSERT_FALSE(file->read_at(0, record.data(), record.size(), &got));
  ASSERT_EQ(record, old);
  size_t done = 0;
  ASSERT_FALSE(file->write_at(14, "\x09\x00", 2, &done));
  // Another program writes the save's byte 100, in the sector the store is about to write.
  std::string image = read_file(path);
  image[save_at + 100] = static_cast<char>(~old[100]);
  write_file(path, image);
  EXPECT_EQ(file->sync().words, "another program wrote to the disk meanwhile");
  char now[101];
  ASSERT_FALSE(file->read_at(0, now, sizeof now, &got));
  EXPECT_EQ(std::string(now, 16), old.substr(0, 16)) << "the store's bytes, never on the disk";
  EXPECT_EQ(now[100], static_cast<char>(~old[100])) << "the other program's byte";
  EXPECT_FALSE(file->close());
  EXPECT_TRUE(read_file(path) == image);
  dos::sys() = dos::System{};
}

}  // namespace
