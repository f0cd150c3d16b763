// The system's handling of disk errors, which asks Abort or Retry as DOS's critical-error prompt
// did.
#include <string>

#include "platform/dos/drive_b.h"
#include "platform/dos/system.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {

constexpr int ERROR_LINE_ROW = 24;       // a line too long for one row begins on the row above
constexpr size_t ERROR_LINE_WIDTH = 79;  // the last column is left free, so nothing wraps
constexpr const char* ABORT_RETRY = ". Abort, Retry?";

// The line on the screen: one row, or two when it is longer, broken at a blank.
void show_error_line(const std::string& line) {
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
    line += " A\n";
    host::write_all(2, line.data(), line.size());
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
