/*
 * Turns the arguments into one Options value in a single pass from left to right, then settles
 * what the plain arguments mean. The pass stops at the first help, version or error, so "--help
 * --bad" gives help and "--bad --help" is refused. Plain arguments are only collected on the way,
 * because a later --find changes them from a name for drive B into places to look. Errors are
 * returned as a value with the usage_error action; nothing is printed here, and no path is
 * checked.
 */
#include "platform/dos/options.h"

#include "platform/host/messages.h"

namespace dos {

namespace {

struct Known {
  const char* name;
  bool takes_value;
  Options::Action action;
};
constexpr Known KNOWN[] = {{"drive-b", true, Options::Action::run},
                           {"find", false, Options::Action::find},
                           {"help", false, Options::Action::help},
                           {"version", false, Options::Action::version}};
struct Short {
  char letter;
  Options::Action action;
};
constexpr Short SHORT[] = {{'h', Options::Action::help}, {'V', Options::Action::version}};

Options refused(const std::string& line) {
  // Starts from a fresh Options, so a drive B already read does not go out with the error.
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
    // A whole name wins at once, even over an earlier entry that it also begins.
    if (full == name) return &k;
    // "--=x" gives an empty name, which would otherwise count as the start of every option.
    if (!name.empty() && full.compare(0, name.size(), name) == 0) {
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
  std::vector<std::string> arguments;  // those that are not options
  std::string named_by;                // the --drive-b that named drive B, as typed
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are too short to be options and count as plain arguments.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      arguments.push_back(arg);
      continue;
    }
    if (arg[1] != '-') {
      // As getopt: the first letter decides, what comes after is not looked at.
      for (const Short& s : SHORT) {
        if (arg[1] != s.letter) continue;
        o.action = s.action;
        return o;
      }
      return refused(host::fill(host::tr("invalid option '-%s'"), {arg.substr(1, 1)}));
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    size_t equals = arg.find('=');
    // For "--drive-b=X" the equals sign is at 9, so 7 characters from 2 give "drive-b".
    std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    bool ambiguous;
    const Known* k = find(name, ambiguous);
    if (k == nullptr)
      return refused(host::fill(
          host::tr(ambiguous ? N_("ambiguous option '%s'") : N_("unrecognized option '%s'")),
          {arg}));
    std::string shown = std::string("--") + k->name;
    if (!k->takes_value) {
      if (equals != std::string::npos)
        return refused(host::fill(host::tr("option '%s' doesn't allow an argument"), {shown}));
      o.action = k->action;
      if (k->action == Options::Action::find) continue;  // the places to look come after
      return o;  // as getopt: what comes after is not looked at
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: "--drive-b --find" names a path
      // "--find".
      value = args[++i];
    } else {
      return refused(host::fill(host::tr("option '%s' requires an argument"), {shown}));
    }
    // The second name would win unseen, and the save made there.
    if (o.drive_b_given)
      return refused(host::fill(host::tr("drive B is named twice: by '%s' and by '%s'"),
                                {named_by, shown + " " + value}));
    o.drive_b_given = true;
    o.drive_b = value;
    named_by = shown + " " + value;
  }
  // Tested after the loop, so that --drive-b is refused on either side of --find.
  if (o.action == Options::Action::find) {
    if (o.drive_b_given)
      return refused(host::tr("'--find' looks in the paths given, not in '--drive-b'"));
    o.find_paths = arguments;
    return o;
  }
  if (arguments.size() > 1)
    return refused(host::fill(host::tr("unexpected argument '%s'"), {arguments[1]}));
  if (!arguments.empty()) {
    if (o.drive_b_given)
      return refused(host::fill(host::tr("drive B is named twice: by '%s' and by '%s'"),
                                {named_by, arguments[0]}));
    o.drive_b_given = true;
    o.drive_b = arguments[0];
  }
  return o;
}

}  // namespace dos
