/*
 * Passes argument lists to dos::parse_options and compares the action, drive B, paths and error
 * text that come back. An argument that is no option names drive B in the first table, where a
 * second name for the drive is an error, but is a path to look in under --find, which the second
 * table covers. Each list is parsed on its own, with no state carried between cases.
 */
#include "platform/dos/options.h"

#include <gtest/gtest.h>

namespace {

using dos::Options;
using Action = Options::Action;

// Reading stops at the first --help or --version, so "--version --frobnicate" is no error, nor is
// the x in "-hx". Options are found after other arguments too, and a long name may be shortened,
// as "--dr" is.
TEST(Options, AsGetoptReadsThem) {
  struct Case {
    // The arguments alone, without the program's name: an empty list is a plain run.
    std::vector<std::string> args;
    Action action;
    // An empty string differs from null: "--drive-b=" gives the drive, with an empty name.
    const char* drive_b;  // null: not given
    const char* error;
  };
  // "--drive-b" takes the next argument as its value even if that looks like an option, and after
  // "--" all arguments are plain names. When an option and a plain argument both name the drive,
  // the message puts the option first, whichever was typed first.
  const Case cases[] = {
      {{}, Action::run, nullptr, ""},
      {{"--drive-b", "dir"}, Action::run, "dir", ""},
      {{"--drive-b=dir"}, Action::run, "dir", ""},
      {{"--drive-b="}, Action::run, "", ""},
      {{"--drive-b", "--help"}, Action::run, "--help", ""},
      {{"--dr", "a b"}, Action::run, "a b", ""},
      {{"--help"}, Action::help, nullptr, ""},
      {{"--h"}, Action::help, nullptr, ""},
      {{"--version", "--frobnicate"}, Action::version, nullptr, ""},
      {{"--"}, Action::run, nullptr, ""},
      {{"-h"}, Action::help, nullptr, ""},
      {{"-V"}, Action::version, nullptr, ""},
      {{"-hx"}, Action::help, nullptr, ""},
      {{"game.hdm", "-V"}, Action::version, nullptr, ""},
      {{"-x"}, Action::usage_error, nullptr, "invalid option '-x'"},
      {{"-v"}, Action::usage_error, nullptr, "invalid option '-v'"},
      {{"--frobnicate"}, Action::usage_error, nullptr, "unrecognized option '--frobnicate'"},
      {{"--drive-b"}, Action::usage_error, nullptr, "option '--drive-b' requires an argument"},
      {{"--help=1"}, Action::usage_error, nullptr, "option '--help' doesn't allow an argument"},
      // One argument that is no option is drive B, as a dropped image is.
      {{"game.hdm"}, Action::run, "game.hdm", ""},
      {{"D:\\pc98\\game.d88"}, Action::run, "D:\\pc98\\game.d88", ""},
      {{"-"}, Action::run, "-", ""},
      {{""}, Action::run, "", ""},
      {{"--", "-odd name"}, Action::run, "-odd name", ""},
      {{"--", "--help"}, Action::run, "--help", ""},
      {{"a", "b"}, Action::usage_error, nullptr, "unexpected argument 'b'"},
      {{"a", "--", "b"}, Action::usage_error, nullptr, "unexpected argument 'b'"},
      {{"--drive-b", "a", "b"},
       Action::usage_error,
       nullptr,
       "drive B is named twice: by '--drive-b a' and by 'b'"},
      {{"b", "--drive-b=a"},
       Action::usage_error,
       nullptr,
       "drive B is named twice: by '--drive-b a' and by 'b'"},
      // A second --drive-b is refused as a second argument is.
      {{"--drive-b", "a", "--drive-b", "b"},
       Action::usage_error,
       nullptr,
       "drive B is named twice: by '--drive-b a' and by '--drive-b b'"},
      {{"--drive-b=a", "--dr=a"},
       Action::usage_error,
       nullptr,
       "drive B is named twice: by '--drive-b a' and by '--drive-b a'"},
      {{"--find", "--drive-b", "a"},
       Action::usage_error,
       nullptr,
       "'--find' looks in the paths given, not in '--drive-b'"},
      {{"--find=x"}, Action::usage_error, nullptr, "option '--find' doesn't allow an argument"},
  };
  for (const Case& c : cases) {
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    Options o = dos::parse_options(c.args);
    EXPECT_EQ(o.action, c.action) << name;
    // The flag needs its own check, since drive_b is empty both when not given and when given as
    // "".
    EXPECT_EQ(o.drive_b_given, c.drive_b != nullptr) << name;
    // A usage error leaves no drive behind: "a b" fails on b, and the a read before it is not
    // kept.
    EXPECT_EQ(o.drive_b, c.drive_b != nullptr ? c.drive_b : "") << name;
    EXPECT_EQ(o.error, c.error) << name;
  }
}

// --find takes every argument that is no option as a place to look, in their order.
TEST(Options, FindTakesEveryPath) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> paths;
  };
  // A path typed before --find counts as well, so what a plain argument means depends on options
  // that come after it. A later --help wins and leaves no paths.
  const Case cases[] = {
      {{"--find"}, Action::find, {}},
      {{"--fi"}, Action::find, {}},
      {{"--find", "a", "b.hdm"}, Action::find, {"a", "b.hdm"}},
      {{"a", "--find", "b"}, Action::find, {"a", "b"}},
      {{"--find", "--", "-odd", "--help"}, Action::find, {"-odd", "--help"}},
      {{"--find", "a", "--help"}, Action::help, {}},
  };
  for (const Case& c : cases) {
    Options o = dos::parse_options(c.args);
    // back() needs at least one argument, which each row here has.
    EXPECT_EQ(o.action, c.action) << c.args.back();
    EXPECT_EQ(o.find_paths, c.paths) << c.args.back();
    // Even a single path must not be taken as drive B here, as it would be without --find.
    EXPECT_FALSE(o.drive_b_given) << c.args.back();
    EXPECT_EQ(o.error, "") << c.args.back();
  }
}

}  // namespace
