#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/system.h"

namespace {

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

// The conversions the screens use, and Shift JIS text around and through them, byte for byte.
TEST_F(PipedOutput, WritesTheBytesOfEachConversionTheScreensUse) {
  dos::con_printf("\x1b[%d; %dH", 23, 2);
  dos::con_printf("\x8f\x8a %8lu\x96\x9c|", 16777216ul);
  dos::con_printf("%4u|%2u|%1u|%8lu|", 1992u, 1u, 4u, 0ul);
  dos::con_printf("%4u|%2u|", 65535u, 255u);  // wider than their fields
  dos::con_printf("%s|%c%c|", "\x83\x51\x81\x5b\x83\x80", '\x83', '\x80');
  dos::con_printf("100%%|%d|%d|", INT_MIN, -7);
  dos::con_printf("\x1b[>1h\x1b[>3l\x81\x40\x82\xa0\xfc\xfc");
  EXPECT_EQ(sent(),
            "\x1b[23; 2H"
            "\x8f\x8a 16777216\x96\x9c|"
            "1992| 1|4|       0|"
            "65535|255|"
            "\x83\x51\x81\x5b\x83\x80|\x83\x80|"
            "100%|-2147483648|-7|"
            "\x1b[>1h\x1b[>3l\x81\x40\x82\xa0\xfc\xfc");
}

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
