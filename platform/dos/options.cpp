/*
 * Turns the argument list into one Options value in a single pass from left to right, printing
 * nothing and touching no drive. Long names are looked up in a table by find, and the first error,
 * help or version ends the pass at once. The lone path is only remembered during the pass and is
 * merged with the option's value at the end, so their order does not matter.
 */
#include "platform/dos/options.h"

namespace dos {

namespace {

struct Known {
  const char* name;
  bool takes_value;
  Options::Action action;
};
constexpr Known KNOWN[] = {{"drive-b", true, Options::Action::run},
                           {"help", false, Options::Action::help},
                           {"version", false, Options::Action::version}};
struct Short {
  char letter;
  Options::Action action;
};
constexpr Short SHORT[] = {{'h', Options::Action::help}, {'V', Options::Action::version}};

Options refused(const std::string& line) {
  Options o;
  o.action = Options::Action::usage_error;
  o.error = line;
  return o;
}

// The option that `name` names, whole or as the start of exactly one; null otherwise.
const Known* find(const std::string& name, bool& ambiguous) {
  const Known* found = nullptr;
  ambiguous = false;
  for (const Known& k : KNOWN) {
    std::string full = k.name;
    // A full match wins at once, even if the name also begins a longer one.
    if (full == name) return &k;
    if (!name.empty() && full.compare(0, name.size(), name) == 0) {
      // Set from the second partial match on; "v" matches only "version", so it stays false.
      ambiguous = found != nullptr;
      found = &k;
    }
  }
  return ambiguous ? nullptr : found;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  bool options_end = false;
  const std::string* argument = nullptr;  // the one that is not an option
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty string are arguments, not options.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      if (argument != nullptr) return refused("unexpected argument '" + arg + "'");
      argument = &arg;
      continue;
    }
    if (arg[1] != '-') {
      // As getopt: the first letter decides, what comes after is not looked at.
      for (const Short& s : SHORT) {
        if (arg[1] != s.letter) continue;
        o.action = s.action;
        return o;
      }
      return refused("invalid option '-" + arg.substr(1, 1) + "'");
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    size_t equals = arg.find('=');
    // For "--drive-b=x", equals is 9 and the name is the 7 characters from 2; "--=x" gives an
    // empty name, which find never matches.
    std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    bool ambiguous;
    const Known* k = find(name, ambiguous);
    if (k == nullptr)
      return refused(std::string(ambiguous ? "ambiguous" : "unrecognized") + " option '" + arg +
                     "'");
    std::string shown = std::string("--") + k->name;
    if (!k->takes_value) {
      if (equals != std::string::npos)
        return refused("option '" + shown + "' doesn't allow an argument");
      o.action = k->action;
      return o;  // as getopt: what comes after is not looked at
    }
    o.drive_b_given = true;
    if (equals != std::string::npos) {
      o.drive_b = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Taken whatever it looks like, even "--" or "-h"; a repeated option replaces the earlier
      // value.
      o.drive_b = args[++i];
    } else {
      return refused("option '" + shown + "' requires an argument");
    }
  }
  if (argument != nullptr) {
    if (o.drive_b_given)
      return refused("drive B is named twice: by '--drive-b' and by '" + *argument + "'");
    o.drive_b_given = true;
    o.drive_b = *argument;
  }
  return o;
}

}  // namespace dos
