// The build step that turns the utility's literals into CP932 escapes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/run.h"

namespace {

std::string convert(const std::string& source) {
  TempDir dir;
  write_file(dir.file("in.cpp"), source);
  std::string command =
      std::string(CP932_LITERALS) + " " + dir.file("in.cpp") + " " + dir.file("out.cpp");
  if (std::system(command.c_str()) != 0) return "<failed>";
  std::string out = read_file(dir.file("out.cpp"));
  return out.substr(out.find('\n') + 1);  // after the #line directive
}

TEST(Cp932Literals, LiteralsBecomeEscapesAndTheRestStays) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"a text", "f(\"ア\");", "f(\"\\x83\\x41\");"},
      {"a hex digit after an escape is escaped too", "\"ア1b\"", "\"\\x83\\x41\\x31\\x62\""},
      {"a trail byte 0x5C is no backslash", "\"表\"", "\"\\x95\\x5c\""},
      {"its own escapes are kept", "\"\\x1b[2Jア\\n\"", "\"\\x1b[2J\\x83\\x41\\n\""},
      {"printf directives stay; a plain trail byte stays plain", "\"年%4u年\"",
       "\"\\x94N%4u\\x94N\""},
      {"comments and code stay as they are", "// ア 'x\nint a = 'y'; /* \"ア\" */",
       "// ア 'x\nint a = 'y'; /* \"ア\" */"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.in), c.out) << c.name;
}

TEST(Cp932Literals, ACharacterCp932LacksStopsTheBuild) { EXPECT_EQ(convert("\"😀\""), "<failed>"); }

}  // namespace
