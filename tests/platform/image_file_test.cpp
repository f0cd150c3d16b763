// The image file as the volume's layers see it, over a file that moves a byte a call and fails
// at the call a test chooses.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/disk/fault.h"
#include "platform/dos/image_drive.h"

namespace {

using disk::Fault;
using dos::DriveError;

// Holds its content in memory and moves at most one byte a call, so FileImage has to loop to fill
// a request.
struct ByteAtATime : dos::DriveFile {
  std::string bytes = "0123456789";
  int calls = 0;
  int fail_at = 0;  // the call that fails with EIO; 0 for none

  DriveError failing() {
    // Counts first and compares after, so fail_at counts from 1 and one call alone fails. read_at,
    // write_at and sync share the count, so a test sets it back to 0 before the operation it aims
    // at.
    if (++calls != fail_at) return {};
    return DriveError{EIO, "Input/output error"};
  }
  DriveError settle() override { return {}; }
  DriveError lock() override { return {}; }
  DriveError identity(dos::FileIdentity*) override { return {}; }
  DriveError writable() override { return {}; }
  // At or past the end the count is 0 with no error, which is how the image learns that the file
  // is shorter than expected.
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
  DriveError close(bool*) override { return {}; }
};

TEST(FileImage, ShortCallsAreCarriedOn) {
  ByteAtATime file;
  dos::FileImage image(file, 10, true);
  char buffer[4];
  ASSERT_FALSE(image.read(3, buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "3456");
  // Bytes 6 to 9 are the last of the ten, so this just fits; four bytes from 7 would end at 11.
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
  // Two calls move a byte each and the third fails, for the read here and again for the write
  // below, which therefore stores only a and b.
  file.fail_at = 3;
  Fault f = image.read(0, buffer, 4);
  EXPECT_EQ(f.kind, Fault::Kind::system);
  EXPECT_EQ(f.error, EIO);
  EXPECT_EQ(f.detail, "Input/output error");
  file.calls = 0;
  EXPECT_EQ(image.write(0, "abcd", 4).detail, "Input/output error");
  EXPECT_EQ(file.bytes, "ab23456789") << "what a write cut short leaves";
  file.calls = 0;
  file.fail_at = 1;
  EXPECT_EQ(image.sync().detail, "Input/output error");
  // Shortened behind the program's back: the sectors past the new end are gone.
  file.fail_at = 0;
  file.bytes.resize(5);
  // Bytes 4 to 7 lie within the image's 10, but the file now ends after byte 4.
  EXPECT_EQ(image.read(4, buffer, 4).kind, Fault::Kind::missing_sector);
  dos::FileImage read_only(file, 5, false);
  EXPECT_EQ(disk::describe(read_only.write(0, "x", 1)), "Write protect");
  EXPECT_EQ(file.bytes, "ab234");
}

}  // namespace
