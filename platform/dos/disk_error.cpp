// The system's handling of disk errors, which asks Abort or Retry as DOS's critical-error prompt
// did.
#include <string>

#include "platform/dos/drive_b.h"
#include "platform/dos/printable.h"
#include "platform/dos/system.h"
#include "platform/host/charset.h"
#include "platform/host/messages.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {

constexpr int ERROR_LINE_ROW = 24;       // a line too long for one row begins on the row above
constexpr size_t ERROR_LINE_WIDTH = 79;  // the last column is left free, so nothing wraps

// Where a cut at byte `at` would split a Shift JIS pair, the cut before that pair.
size_t whole_characters(const std::string& line, size_t at) {
  size_t i = 0;
  while (i < at) {
    auto c = static_cast<unsigned char>(line[i]);
    size_t step = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
    if (i + step > at) break;
    i += step;
  }
  return i;
}

// The line of DOS's prompt. The keys stay A and R in every language, as the line names them.
std::string error_line(const std::string& shown_name, const DiskFailure& e) {
  const char* pattern = e.access == Access::read
                            ? e.named ? N_("Error reading drive B: %s: %s. Abort, Retry?")
                                      : N_("Error reading drive B: %s. Abort, Retry?")
                        : e.named ? N_("Error writing drive B: %s: %s. Abort, Retry?")
                                  : N_("Error writing drive B: %s. Abort, Retry?");
  std::string reason = host::tr(e.reason.c_str());
  if (e.named) return host::fill(host::tr(pattern), {shown_name, reason});
  return host::fill(host::tr(pattern), {reason});
}

// The line on the screen: one row, or two when it is longer, broken at a blank.
void show_error_line(const std::string& utf8) {
  std::string line = in_shift_jis(utf8);
  std::string first, second = line;
  if (line.size() > ERROR_LINE_WIDTH) {
    size_t cut = line.rfind(' ', ERROR_LINE_WIDTH);
    if (cut == std::string::npos || cut == 0) cut = whole_characters(line, ERROR_LINE_WIDTH);
    first = line.substr(0, cut);
    second = line.substr(line[cut] == ' ' ? cut + 1 : cut);
    if (second.size() > ERROR_LINE_WIDTH) second.resize(whole_characters(second, ERROR_LINE_WIDTH));
  }
  std::string show;
  if (!first.empty()) show += "\x1b[" + std::to_string(ERROR_LINE_ROW - 1) + ";1H\x1b[2K" + first;
  show += "\x1b[" + std::to_string(ERROR_LINE_ROW) + ";1H\x1b[2K" + second;
  echo(show.data(), show.size());
}

}  // namespace

// The host's words come in UTF-8 (a Windows in another language gives its own), and so do the
// Japanese lines; the PC-98 console shows Shift JIS.
std::string in_shift_jis(const std::string& utf8) {
  static const host::Converter to_console("CP932", "UTF-8");
  std::string out;
  if (to_console.usable() && to_console.convert(utf8, out) == host::Converter::Result::done)
    return out;
  // Character by character, so that one the console lacks spoils only itself.
  out.clear();
  std::string one, converted;
  for (size_t i = 0; i < utf8.size(); ++i) {
    one += utf8[i];
    bool ends = i + 1 == utf8.size() || (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) != 0x80;
    if (!ends) continue;
    bool done =
        to_console.usable() && to_console.convert(one, converted) == host::Converter::Result::done;
    out += one.size() == 1 ? one : done ? converted : "?";
    one.clear();
  }
  return out;
}

void disk_error(const std::string& shown_name, const DiskFailure& e) {
  std::string line = error_line(shown_name, e);
  System& s = sys();
  if (!s.screen.console || !s.keyboard.is_terminal) {
    // Nobody to ask: the answer is Abort. The line goes where the user's own screen shows it.
    present();
    host::restore_terminal();
    s.screen.console.reset();
    say_line(line + " A");
    end_process(STATUS_ABORT);
  }
  pc98::Console before = *s.screen.console;
  show_error_line(line);
  for (;;) {
    uint8_t key = read_key().bytes[0];
    if (key == KEY_BREAK) system_break();
    if (key == 'a' || key == 'A') end_process(STATUS_ABORT);
    if (key == 'r' || key == 'R') break;
  }
  *s.screen.console = before;
}

}  // namespace dos
