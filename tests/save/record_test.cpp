/*
 * Checks how the save record maps to the bytes of the save file. A test writes a file with known
 * bytes, calls load_record to fill the global save_record, may change fields and call
 * store_record, then compares the file with bytes built independently. The layout test needs no
 * file, as it checks the struct's offsets at run time. The last test loads in a child process with
 * lowered rights and reports through its exit status.
 */
#include "save/record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "tests/support/fields.h"
#include "tests/support/in_process.h"

namespace {

// money is unaligned in the packed record: tests copy it out rather than bind a reference.
using RecordTest = InProcessDrive;

// Byte i is i * 7 + 3 modulo 256, so it starts 3, 10, 17. As 7 is odd, any 256 bytes in a row hold
// each value once. A shorter pattern is the start of a longer one.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

// memcpy allows an odd offset such as 51; the value comes out in the host's byte order.
uint16_t le16(const std::string& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

TEST(SaveRecordLayout, FieldsSitAtTheirOffsets) {
  EXPECT_EQ(offsetof(SaveRecord, lead_bytes), 0u);
  EXPECT_EQ(offsetof(SaveRecord, year_index), 14u);
  EXPECT_EQ(offsetof(SaveRecord, word_16), 16u);
  EXPECT_EQ(offsetof(SaveRecord, month_week), 18u);
  EXPECT_EQ(offsetof(SaveRecord, middle_bytes), 20u);
  // An aligned uint32_t would move to 52, so 51 holds only while the struct is packed.
  EXPECT_EQ(offsetof(SaveRecord, money), 51u);
  EXPECT_EQ(offsetof(SaveRecord, rest_bytes), 55u);
  EXPECT_EQ(sizeof(SaveRecord), 5699u);
}

TEST_F(RecordTest, BytesGiveTheseFields) {
  struct Case {
    size_t offset;
    std::string bytes;
    uint16_t year_index, month_week;
    uint32_t money;
  };
  // The length passed to std::string keeps the zero bytes a bare literal would stop at. 00 00 00
  // 01 read low byte first is 1 << 24, or 16777216.
  const Case cases[] = {
      {14, std::string("\x0A\x00", 2), 10, 0, 0},
      {14, "\xFF\xFF", 65535, 0, 0},
      {18, std::string("\x2F\x00", 2), 0, 47, 0},
      {51, std::string("\x00\x00\x00\x01", 4), 0, 0, 16777216},
      {51, "\x78\x56\x34\x12", 0, 0, 0x12345678},
  };
  for (const Case& c : cases) {
    std::string file(5699, '\0');
    file.replace(c.offset, c.bytes.size(), c.bytes);
    write_file(save, file);
    load_record();
    EXPECT_EQ(save_record.year_index, c.year_index) << c.offset;
    EXPECT_EQ(save_record.month_week, c.month_week) << c.offset;
    EXPECT_EQ(uint32_t{save_record.money}, c.money) << c.offset;
  }
}

TEST_F(RecordTest, EveryByteValueComesBackUnchanged) {
  // A text-mode open may translate or stop at those three values.
  std::string file = pattern(5699);  // holds 0x0A, 0x0D and 0x1A among the rest
  write_file(save, file);
  load_record();
  store_record();
  EXPECT_EQ(read_file(save), file);
}

TEST_F(RecordTest, StoredFieldsAreLittleEndianAtTheirOffsets) {
  write_file(save, pattern(5699));
  load_record();
  save_record.year_index = 10;
  save_record.money = 16777216;
  store_record();
  std::string after = read_file(save);
  EXPECT_EQ(after.substr(YEAR_OFFSET, 2), std::string("\x0A\x00", 2));
  EXPECT_EQ(after.substr(MONEY_OFFSET, 4), std::string("\x00\x00\x00\x01", 4));
  std::string expected = pattern(5699);
  // Both fields were checked just above, so copying them over leaves the other 5693 bytes to
  // compare.
  expected.replace(YEAR_OFFSET, 2, after.substr(YEAR_OFFSET, 2));
  expected.replace(MONEY_OFFSET, 4, after.substr(MONEY_OFFSET, 4));
  EXPECT_EQ(after, expected);
}

TEST_F(RecordTest, ALongerFileKeepsItsTailAndLength) {
  std::string file = pattern(9000);
  write_file(save, file);
  load_record();
  save_record.money = 1;
  store_record();
  std::string after = read_file(save);
  ASSERT_EQ(after.size(), 9000u);
  EXPECT_EQ(after.substr(5699), file.substr(5699));
}

TEST_F(RecordTest, AShortFileFillsTheRecordAsFarAsItGoesAndGrowsOnStore) {
  write_file(save, pattern(9000));
  load_record();                  // a longer file first: none of its bytes may stay
  // 53 is 51 + 2: the file supplies the low half of money, and the high half must become zero.
  write_file(save, pattern(53));  // ends inside money
  load_record();
  std::string expected = pattern(53) + std::string(5699 - 53, '\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&save_record), sizeof save_record), expected);
  store_record();
  EXPECT_EQ(read_file(save), expected);
}

TEST_F(RecordTest, AMissingFileIsCreatedEmptyAndReadAsZeros) {
  save_record.money = 99;
  load_record();
  EXPECT_TRUE(file_exists(save));
  EXPECT_EQ(read_file(save), "");
  EXPECT_EQ(uint32_t{save_record.money}, 0u);
  struct stat st;
  ASSERT_EQ(stat(save.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u) << "readable and writable";
}

TEST_F(RecordTest, TheNameMatchesInAnyCase) {
  std::string upper = drive.file("CNTL.SV");
  write_file(upper, pattern(5699));
  load_record();
  EXPECT_EQ(save_record.year_index, le16(pattern(16), 14));
  save_record.money = 7;
  store_record();
  EXPECT_FALSE(file_exists(save)) << "no second, empty save beside the real one";
  EXPECT_EQ(read_file(upper).substr(MONEY_OFFSET, 4), std::string("\x07\x00\x00\x00", 4));
}

TEST_F(RecordTest, ASaveThatCannotBeWrittenIsStillShown) {
  write_file(save, pattern(5699));
  chmod(save.c_str(), 0444);
  chmod(drive.path().c_str(), 0755);
  // Run as an ordinary user: root may write anything.
  pid_t pid = fork();
  if (pid == 0) {
    // Only the child gives up root, since the parent could not take it back. _exit skips the exit
    // handlers copied from the parent.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    load_record();
    _exit(save_record.money == le32(pattern(55), 51) ? 0 : 1);
  }
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(save), pattern(5699));
}

}  // namespace
