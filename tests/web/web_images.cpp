// The page's tests' native half: the floppy images they drop, made by mtools and our own
// writers, and the check of an image the page gave back, by mtools and fsck.fat.
//
//   web_images make DIR
//       every image format the program reads, each holding a save among other files, a bare
//       cntl.sv, and an image whose save is read-only; DIR/images.json lists them
//   web_images widths
//       the characters CP932 codes in two bytes, and those of them that this machine's
//       terminals (tmux) draw one column wide, as JSON
//   web_images check NAME BEFORE AFTER YEAR MONTH WEEK MONEY
//       AFTER is BEFORE (the image NAME of make) with only the save's four values changed, its
//       entry stamped, every other file and byte as it was, the volume clean
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/host/charset.h"
#include "save/record.h"
#include "tests/support/images.h"
#include "tests/support/run.h"

namespace {

struct Image {
  const char* name;
  const VolumeKind* kind;
  Wrap wrap;
};
const std::vector<Image> IMAGES = {
    {"game-2hd.hdm", &KIND_2HD, Wrap::raw},   {"game-2hc.img", &KIND_1200, Wrap::raw},
    {"game-1440.img", &KIND_1440, Wrap::raw}, {"game-720.img", &KIND_720, Wrap::raw},
    {"game.fdi", &KIND_2HD, Wrap::fdi},       {"game.d88", &KIND_2HD, Wrap::d88},
    {"game-r0.nfd", &KIND_2HD, Wrap::nfd_r0}, {"game-r1.nfd", &KIND_2HD, Wrap::nfd_r1},
};
constexpr size_t SAVE_SIZE = RECORD_SIZE + 300;

std::vector<std::pair<std::string, std::string>> files(const std::string& save) {
  return {
      {"", ""}, {"A long file name.txt", patterned_bytes(3000, 7)}, {"cntl.sv", save}, {"z", "z"}};
}

// The save's year 1995, month 6, week 2 and 1234 money, around patterned bytes.
std::string made_save() {
  std::string save = patterned_bytes(SAVE_SIZE, 3);
  SaveRecord r;
  std::memcpy(&r, save.data(), RECORD_SIZE);
  r.year_index = 1995 - BASE_YEAR;
  r.month_week = (6 - 1) * 4 + (2 - 1);
  r.money = 1234;
  std::memcpy(save.data(), &r, RECORD_SIZE);
  return save;
}

int make(const std::string& dir) {
  std::string save = made_save();
  std::string list = "[";
  for (const Image& image : IMAGES) {
    std::string raw = make_volume(*image.kind, files(save));
    write_file(dir + "/" + image.name, wrap(image.wrap, raw, *image.kind).bytes);
    list += std::string(list.size() > 1 ? ", " : "") + "\"" + image.name + "\"";
  }
  write_file(dir + "/images.json", list + "]\n");
  write_file(dir + "/cntl.sv", save);
  // A save the game's disk has made read-only: shown, never written.
  std::string raw = make_volume(KIND_2HD, files(save));
  TempDir scratch;
  write_file(scratch.file("raw"), raw);
  if (run_tool({"mattrib", "-i", scratch.file("raw"), "+r", "::CNTL.SV"}).status != 0) return 1;
  write_file(dir + "/read-only.hdm", read_file(scratch.file("raw")));
  return 0;
}

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
  } else {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
  }
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

int widths() {
  host::Converter to_cp932("CP932", "UTF-8");
  std::string wide, narrow, out;
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (to_cp932.convert(utf8(c), out) != host::Converter::Result::done || out.size() != 2)
      continue;
    std::string n = std::to_string(static_cast<unsigned>(c));
    wide += (wide.empty() ? "" : ",") + n;
    if (!host::surely_wide(c)) narrow += (narrow.empty() ? "" : ",") + n;
  }
  std::cout << "{\"wide\": [" << wide << "], \"narrow\": [" << narrow << "]}\n";
  return 0;
}

struct Check {
  const Image* image = nullptr;
  std::string before, after;
  unsigned year, month, week, money;
};
Check check;

TEST(PageImage, OnlyTheSaveAndItsEntryChanged) {
  ASSERT_NE(check.image, nullptr);
  const VolumeKind& kind = *check.image->kind;
  // The layout depends on the format alone, not on the bytes.
  Wrapped layout = wrap(check.image->wrap, std::string(kind.bytes(), '\0'), kind);
  std::string expected = made_save();
  SaveRecord r;
  std::memcpy(&r, expected.data(), RECORD_SIZE);
  r.year_index = static_cast<uint16_t>(check.year - BASE_YEAR);
  r.month_week = static_cast<uint16_t>((check.month - 1) * 4 + (check.week - 1));
  r.money = check.money;
  std::memcpy(expected.data(), &r, RECORD_SIZE);
  expect_stored(layout, check.before, check.after, expected, false);
  TempDir dir;
  write_file(dir.file("raw"), unwrap(layout, check.after));
  EXPECT_EQ(get_file(dir.file("raw"), "A long file name.txt"), patterned_bytes(3000, 7));
  EXPECT_EQ(get_file(dir.file("raw"), "z"), "z");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "make") return make(args[1]);
  if (args.size() == 1 && args[0] == "widths") return widths();
  if (args.size() == 8 && args[0] == "check") {
    for (const Image& image : IMAGES)
      if (args[1] == image.name) check.image = &image;
    check.before = read_file(args[2]);
    check.after = read_file(args[3]);
    check.year = std::stoul(args[4]);
    check.month = std::stoul(args[5]);
    check.week = std::stoul(args[6]);
    check.money = std::stoul(args[7]);
    int none = 1;
    ::testing::InitGoogleTest(&none, argv);
    return RUN_ALL_TESTS();
  }
  std::cerr << "usage: web_images make DIR | check NAME BEFORE AFTER YEAR MONTH WEEK MONEY\n";
  return 2;
}
