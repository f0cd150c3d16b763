// The system's handling of disk errors, which asks Abort or Retry as DOS's critical-error prompt
// did.
#include <string>

#include "platform/dos/drive_b.h"
#include "platform/dos/printable.h"
#include "platform/dos/system.h"
#include "platform/host/charset.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {

constexpr int ERROR_LINE_ROW = 24;       // a line too long for one row begins on the row above
constexpr size_t ERROR_LINE_WIDTH = 79;  // the last column is left free, so nothing wraps
constexpr const char* ABORT_RETRY = ". Abort, Retry?";

// The host's words come in UTF-8 (a Windows in another language gives its own); the PC-98
// console shows Shift JIS. A character it lacks is a '?'.
std::string in_shift_jis(const std::string& utf8) {
  static const host::Converter to_console("CP932", "UTF-8");
  std::string out;
  if (to_console.usable() && to_console.convert(utf8, out) == host::Converter::Result::done)
    return out;
  out.clear();
  for (unsigned char c : utf8)
    if (c < 0x80 || (c & 0xC0) != 0x80) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The line on the screen: one row, or two when it is longer, broken at a blank.
void show_error_line(const std::string& utf8) {
  std::string line = in_shift_jis(utf8);
  std::string first, second = line;
  if (line.size() > ERROR_LINE_WIDTH) {
    size_t cut = line.rfind(' ', ERROR_LINE_WIDTH);
    if (cut == std::string::npos || cut == 0) cut = ERROR_LINE_WIDTH;
    first = line.substr(0, cut);
    second = line.substr(line[cut] == ' ' ? cut + 1 : cut);
    if (second.size() > ERROR_LINE_WIDTH) second.resize(ERROR_LINE_WIDTH);
  }
  std::string show;
  if (!first.empty()) show += "\x1b[" + std::to_string(ERROR_LINE_ROW - 1) + ";1H\x1b[2K" + first;
  show += "\x1b[" + std::to_string(ERROR_LINE_ROW) + ";1H\x1b[2K" + second;
  echo(show.data(), show.size());
}

}  // namespace

void disk_error(const OpenFile& f, const DiskFailure& e) {
  std::string line = std::string(e.access == Access::read ? "Error reading" : "Error writing") +
                     " drive B: " + (e.named ? f.shown_name + ": " : "") + e.reason + ABORT_RETRY;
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
