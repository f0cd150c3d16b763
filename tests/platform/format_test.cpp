#include "platform/dos/format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/system.h"

namespace {

constexpr size_t ROOM = 16;  // small enough that the long cases are cut

struct Result {
  int length;
  std::string bytes;  // what fits in ROOM
  bool operator==(const Result&) const = default;
};

void PrintTo(const Result& r, std::ostream* os) { *os << r.length << " \"" << r.bytes << '"'; }

Result own(const char* format, ...) {
  char out[ROOM];
  va_list args;
  va_start(args, format);
  int n = dos::format_into(out, sizeof out, format, args);
  va_end(args);
  return {n, std::string(out, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), ROOM))};
}

Result library(const char* format, ...) {
  char out[ROOM + 1];  // vsnprintf ends what it writes with a zero
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  return {n, std::string(out, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), ROOM))};
}

template <typename... Args>
void expect_as_library(const char* format, Args... args) {
  EXPECT_EQ(own(format, args...), library(format, args...)) << format;
}

TEST(Format, WritesWhatTheCLibraryWrites) {
  // Texts as they stand, CP932 bytes among them.
  expect_as_library("");
  expect_as_library("\x1b[2J");
  expect_as_library("\x1b[>1h\x1b[>3l");
  expect_as_library("\x83\x51\x81\x5b\x83\x80\x94\x4e");
  expect_as_library("100%%, %%d");
  // The cursor moves and the values of the contents screen.
  expect_as_library("\x1b[%d; %dH", 23, 2);
  expect_as_library("\x8f\x8a %8lu\x96\x9c", 16777216ul);
  expect_as_library("%4u|%2u|%1u|%8lu", 1992u, 1u, 4u, 0ul);
  expect_as_library("%4u", 65535u);  // wider than its field
  // Signed numbers at their limits, and flags and widths on them.
  for (int n : {0, 7, -1, 42, -42, INT_MAX, INT_MIN}) {
    expect_as_library("%d", n);
    expect_as_library("%i", n);
    expect_as_library("%6d|", n);
    expect_as_library("%-6d|", n);
    expect_as_library("%06d|", n);
    expect_as_library("%-06d|", n);
    expect_as_library("%0-6d|", n);
    expect_as_library("%1d", n);
  }
  expect_as_library("%ld %ld", LONG_MAX, LONG_MIN);
  expect_as_library("%lld", LLONG_MIN);
  expect_as_library("%zd", static_cast<ptrdiff_t>(-5));
  // The short lengths take what was passed as an int and cut it to their width.
  expect_as_library("%hd %hd", 70000, -32769);
  expect_as_library("%hhd %hhd", 200, -129);
  expect_as_library("%hu %hhu", 65541u, 300u);
  // Unsigned and hexadecimal.
  expect_as_library("%u", UINT_MAX);
  expect_as_library("%lu", ULONG_MAX);
  expect_as_library("%llu", ULLONG_MAX);
  expect_as_library("%zu", SIZE_MAX);
  expect_as_library("%x %X", 0xbeefu, 0xbeefu);
  expect_as_library("%08x|%-8X|", 0xabcu, 0xabcu);
  expect_as_library("%llx", ULLONG_MAX);
  expect_as_library("%x", 0u);
  // Characters and strings.
  expect_as_library("%c%c%c", 'A', '\x83', 'z');
  expect_as_library("[%3c][%-3c]", 'x', 'y');
  expect_as_library("%s", "text");
  expect_as_library("[%6s][%-6s]", "abc", "abc");
  expect_as_library("%2s", "longer");
  expect_as_library("%s%s", "", "");
  // Longer than the room: cut there, the whole length given.
  expect_as_library("%s", "a text a good deal longer than the room");
  expect_as_library("%40d", 5);
  expect_as_library("%-9999d", 5);
  expect_as_library("0123456789abcdef%d", 1);
  expect_as_library("0123456789abcdefg");
}

TEST(Format, LeavesWhatItDoesNotDoToTheCLibrary) {
  const char* const formats[] = {
      "%f",  "%.2d", "%+d", "% d", "%#x",  "%*d", "%10000d", "%p",  "%o",  "%e",
      "%lc", "%ls",  "%hs", "%jd", "%Lf",  "%td", "%05s",    "%0c", "%5%", "%-%",
      "%",   "abc%", "%l",  "%hh", "%1$d", "%'d", "%5",      "%qd",
  };
  for (const char* f : formats) EXPECT_EQ(own(f, 1).length, -1) << f;
}

// What con_printf writes to a standard output that is no terminal: a file here, which takes
// any amount without a reader.
class PipedOutput : public testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    dos::sys() = dos::System{};
    dos::sys().screen.out_fd = fileno(file_);
  }
  void TearDown() override {
    dos::sys() = dos::System{};
    std::fclose(file_);
  }
  std::string sent() {
    dos::present();
    std::string bytes(1 << 20, '\0');
    ssize_t n = pread(fileno(file_), bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
  }

 private:
  FILE* file_ = nullptr;
};

TEST_F(PipedOutput, EveryFormatAndLengthReachesStandardOutput) {
  std::string long_text(600, 'x');
  dos::con_printf("\x1b[%d; %dH", 6, 20);
  dos::con_printf("%s", long_text.c_str());    // past the stack buffer a terminal's text uses
  dos::con_printf("[%.3s|%+d]", "abcdef", 5);  // what only the C library does
  dos::con_printf("%s", "");
  EXPECT_EQ(sent(), "\x1b[6; 20H" + long_text + "[abc|+5]");
}

TEST_F(PipedOutput, OutputLongerThanItHoldsIsSentWhole) {
  std::string expected;
  std::string piece(999, 'a');
  for (int i = 0; i < 200; ++i) {
    piece[0] = static_cast<char>('A' + i % 26);
    dos::con_printf("%s", piece.c_str());
    dos::con_printf("%.2s%d", "--", i);
    expected += piece + "--" + std::to_string(i);
  }
  std::string huge(100000, 'z');  // longer than all it holds at once
  dos::con_printf("%s|", huge.c_str());
  expected += huge + "|";
  EXPECT_EQ(sent(), expected);
}

}  // namespace
