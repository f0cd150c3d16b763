// The host options, read the same way on every host (Windows has no getopt).
#pragma once

#include <string>
#include <vector>

namespace dos {

struct Options {
  enum class Action { run, help, version, usage_error };
  Action action = Action::run;
  bool drive_b_given = false;
  std::string drive_b;
  std::string error;  // the line that says what is wrong, for usage_error
};

// `args` without the program's name. Options may be abbreviated where that is unambiguous, take
// their value as "--drive-b DIR" or "--drive-b=DIR", and "--" ends them.
Options parse_options(const std::vector<std::string>& args);

}  // namespace dos
