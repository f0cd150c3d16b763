// The build step that turns the utility's literals into CP932 escapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/run.h"

namespace {

// Runs the real tool as its own process on a one-file source and returns what it wrote, or
// "<failed>" for any nonzero exit status. No CP932 text can be mistaken for that marker here,
// since the expected outputs are all C++ source.
std::string convert(const std::string& source) {
  TempDir dir;
  write_file(dir.file("in.cpp"), source);
  std::string command =
      std::string(CP932_LITERALS) + " " + dir.file("in.cpp") + " " + dir.file("out.cpp");
  if (std::system(command.c_str()) != 0) return "<failed>";
  std::string out = read_file(dir.file("out.cpp"));
  // The directive names the input's path, which lies in a temporary directory, so it cannot be
  // part of an expected text.
  return out.substr(out.find('\n') + 1);  // after the #line directive
}

TEST(Cp932Literals, LiteralsBecomeEscapesAndTheRestStays) {
  struct Case {
    const char* name;
    // Both are C++ source text: "\\x83" here is the four characters \x83 in the tool's output, not
    // one byte.
    std::string in, out;
  };
  // ア is 83 41 in CP932. The second byte is the letter A, a hex digit, and would lengthen \x83 if
  // written plainly, so it becomes \x41. 年 is 94 4E, and its N is no hex digit, so \x94N is
  // enough. The same rule turns the b after an escaped quote into \x62, even across a line splice.
  const Case cases[] = {
      {"a text", "f(\"ア\");", "f(\"\\x83\\x41\");"},
      {"a hex digit after an escape is escaped too", "\"ア1b\"", "\"\\x83\\x41\\x31\\x62\""},
      {"a trail byte 0x5C is no backslash", "\"表\"", "\"\\x95\\x5c\""},
      {"its own escapes are kept", "\"\\x1b[2Jア\\n\"", "\"\\x1b[2J\\x83\\x41\\n\""},
      {"printf directives stay; a plain trail byte stays plain", "\"年%4u年\"",
       "\"\\x94N%4u\\x94N\""},
      {"comments and code stay as they are", "// ア 'x\nint a = 'y'; /* \"ア\" */",
       "// ア 'x\nint a = 'y'; /* \"ア\" */"},
      {"an octal escape takes three digits", "\"\\033[2Jア\"", "\"\\033[2J\\x83\\x41\""},
      {"and no more than three", "\"\\1234\" '\\0'", "\"\\1234\" '\\0'"},
      {"a shorter octal escape ends where its digits do", "\"\\0ア\\12x\"",
       "\"\\0\\x83\\x41\\12x\""},
      {"u8, u, U and L literals keep their own encoding",
       "u8\"ア\" u\"ア\" U\"ア\" L\"ア\\\"\" u8'a' L'ア' \"ア\"",
       "u8\"ア\" u\"ア\" U\"ア\" L\"ア\\\"\" u8'a' L'ア' \"\\x83\\x41\""},
      {"an identifier that ends in L or R is no prefix", "MSG_L\"ア\" AR\"ア\"",
       "MSG_L\"\\x83\\x41\" AR\"\\x83\\x41\""},
      {"a raw string becomes an ordinary literal of its bytes", "R\"(ア\"\\n)\" \"ア\"",
       "\"\\x83\\x41\\x22\\x5cn\" \"\\x83\\x41\""},
      {"a raw string with a delimiter ends only at it", "R\"d(a)\"b)d\" \"ア\"",
       "\"a)\\x22\\x62\" \"\\x83\\x41\""},
      {"a raw string's line breaks keep the lines after it in place", "R\"(ア\nb)\";\nf(\"ア\");",
       "\"\\x83\\x41\\x0a\\\n\\x62\";\nf(\"\\x83\\x41\");"},
      {"raw strings with a prefix stay as they are", "u8R\"(ア\")\" LR\"x(ア)x\" \"ア\"",
       "u8R\"(ア\")\" LR\"x(ア)x\" \"\\x83\\x41\""},
      {"a digit separator opens no character literal",
       "int a = 1'000'000, b = 0xFF'FF, c = 1'0e+1'0; f(\"ア\", 'b');",
       "int a = 1'000'000, b = 0xFF'FF, c = 1'0e+1'0; f(\"\\x83\\x41\", 'b');"},
      {"a quote never closed on its line stays as it is", "#error don't\nf(\"ア\");",
       "#error don't\nf(\"\\x83\\x41\");"},
      {"a line splice inside a literal keeps a hex escape from growing", "\"ア\\\n1\"",
       "\"\\x83\\x41\\\n\\x31\""},
      {"a line comment goes on past a line splice", "// a \\\n\"ア\"\nf(\"ア\");",
       "// a \\\n\"ア\"\nf(\"\\x83\\x41\");"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.in), c.out) << c.name;
}

// The conversion throws before the output file is opened, and the tool exits with 1.
TEST(Cp932Literals, ACharacterCp932LacksStopsTheBuild) { EXPECT_EQ(convert("\"😀\""), "<failed>"); }

// Headers stay UTF-8, so a text in one must not pass unseen.
TEST(Cp932Literals, AHeaderWithANonAsciiLiteralStopsTheBuildAtItsLine) {
  struct Case {
    const char* name;
    std::string header;
    int line;  // of the literal named; 0 where the header passes
  };
  const Case cases[] = {
      {"ASCII literals, Japanese comments, u8 and L literals",
       "// ア\n#pragma once\n"
       "inline const char* a = \"\\x83\\x41\";\ninline auto b = u8\"ア\", c = L\"ア\";\n",
       0},
      {"a string", "#pragma once\n\ninline const char* a = \"ア\";\n", 3},
      {"a character", "inline int a = 1'000;\ninline char c = 'ア';\n", 2},
      {"a raw string", "inline auto a = R\"(\nア)\";\n", 1},
      {"a literal after a raw string of three lines", "auto a = R\"(\n\n)\", b = \"ア\";\n", 3},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string header = dir.file("texts.h"), err = dir.file("err");
    // A header that passes comes first on the command line, so the check must go on to the second
    // and name that one.
    write_file(dir.file("plain.h"), "#pragma once\n");
    write_file(header, c.header);
    std::string command = std::string(CP932_LITERALS) + " --check-headers " + dir.file("plain.h") +
                          " " + header + " 2>" + err;
    int status = std::system(command.c_str());
    if (c.line == 0) {
      EXPECT_EQ(status, 0) << c.name;
      // A passing check must also be silent.
      EXPECT_EQ(read_file(err), "") << c.name;
    } else {
      EXPECT_NE(status, 0) << c.name;
      std::string message = read_file(err);
      // Searching backwards from position 0 can match only at the very start, so this tests for a
      // prefix.
      EXPECT_EQ(message.rfind(header + ":" + std::to_string(c.line) + ": error: ", 0), 0u)
          << c.name << ": " << message;
      // ア takes three bytes in UTF-8, yet its literal must be reported once, not once per byte.
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << c.name;
    }
  }
}

}  // namespace
