// The host options, read the same way on every host (Windows has no getopt).
#pragma once

#include <string>
#include <vector>

namespace dos {

struct Options {
  enum class Action { run, find, help, version, usage_error };
  Action action = Action::run;
  bool drive_b_given = false;
  std::string drive_b;
  std::vector<std::string> find_paths;  // for find: the folders and images to look in
  std::string error;                    // the line that says what is wrong, for usage_error
};

// `args` without the program's name. Long options may be abbreviated where that is unambiguous
// and take their value as "--drive-b PATH" or "--drive-b=PATH"; "-h" and "-V" are short for
// "--help" and "--version"; "--" ends the options. One argument that is not an option names
// drive B as "--drive-b" does, as when an image is dropped on the program; a second name for
// drive B is refused. "--find" takes every argument that is not an option as a place to look.
Options parse_options(const std::vector<std::string>& args);

}  // namespace dos
