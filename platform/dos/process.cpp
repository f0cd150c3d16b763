#include "platform/host/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "minueta_version.h"
#include "platform/dos/find.h"
#include "platform/dos/image_drive.h"
#include "platform/dos/options.h"
#include "platform/dos/printable.h"
#include "platform/dos/system.h"
#include "platform/host/charset.h"
#include "platform/host/messages.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {

constexpr const char* USAGE =
    N_("usage: minueta [[--drive-b] PATH]\n"
       "       minueta --find [PATH...]\n"
       "       minueta -h | --help | -V | --version\n");
constexpr const char* HELP =
    N_("Views and changes the game year, month and week and the money held in the save\n"
       "file cntl.sv of the PC-98 game, on a screen drawn as the PC-98 drew it.\n"
       "\n"
       "  PATH, --drive-b PATH, --drive-b=PATH\n"
       "                 what stands for the PC-98's drive B, where cntl.sv is read\n"
       "                 and written: a folder (any case of the name: CNTL.SV will\n"
       "                 do), or a floppy image (raw .hdm/.xdf/.dup/.tfd/.2hd, .fdi,\n"
       "                 .d88/.d98/.88d, .nfd); the current folder when not given\n"
       "  --find [PATH...]\n"
       "                 which disk holds the save: a line for each floppy image in\n"
       "                 the folders or images given (the current folder when none),\n"
       "                 with its save's values or no CNTL.SV, and for each folder\n"
       "                 that holds cntl.sv; it only reads, and changes nothing\n"
       "  -h, --help     show this text\n"
       "  -V, --version  show the version\n"
       "  --             ends the options: a PATH that begins with - follows it\n"
       "\n"
       "Long options may be abbreviated (--dr, --fi).\n"
       "\n"
       "Keys: 1 view, 2 change, 3 quit. A change asks for the year (1992 to 2031),\n"
       "the month (1 to 12), the week (1 to 4) and the money (0 to 16777216, in units\n"
       "of 10,000 yen); Y stores it, any other key declines it. At a disk error,\n"
       "R tries again and A gives up.\n"
       "\n"
       "Exit status: 0 after 3, 1 when the input ends, 2 for a wrong option or drive B,\n"
       "3 after an Abort, 4 when the terminal or standard output fails, 129 when the\n"
       "console window is closed (Windows), 130 after Ctrl-C. --find: 0 when it found\n"
       "a save, 1 when none.\n");
constexpr const char* ABOUT =
    N_("It re-creates ver1.1 of the original MS-DOS utility for the PC-98.\n"
       "Copyright (c) 2026 the minueta authors. MIT License.\n");

// --help and --version end as a session does when standard output cannot take them.
int print(const std::string& text) {
  std::string shown = host::for_user(text);
  if (host::HostError e = host::write_output(1, shown.data(), shown.size()))
    end_on_host_error(N_("cannot write to standard output"), e.error);
  return 0;
}

// The length of the UTF-8 character at p, or 0 when the bytes there are not one.
int utf8_length(const unsigned char* p) {
  if (*p < 0x80) return 1;
  int length = *p >= 0xC2 && *p <= 0xDF   ? 2
               : *p >= 0xE0 && *p <= 0xEF ? 3
               : *p >= 0xF0 && *p <= 0xF4 ? 4
                                          : 0;
  // The second byte's range that keeps the form the shortest, off the surrogates and below
  // U+110000: a longer form of a control is a control to a lenient terminal.
  unsigned char low = *p == 0xE0 ? 0xA0 : *p == 0xF0 ? 0x90 : 0x80;
  unsigned char high = *p == 0xED ? 0x9F : *p == 0xF4 ? 0x8F : 0xBF;
  if (length > 1 && (p[1] < low || p[1] > high)) return 0;
  for (int i = 1; i < length; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;  // stops at the terminating zero too
  return length;
}

}  // namespace

std::string printable(const char* name) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  while (*p != 0) {
    int length = utf8_length(p);
    // C1 controls (U+0080 to U+009F) act on some terminals too.
    bool control =
        length == 1 ? *p < 0x20 || *p == 0x7F : length == 2 && p[0] == 0xC2 && p[1] < 0xA0;
    if (length == 0 || control) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", *p++);
      out += hex;
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
      p += length;
    }
  }
  return out;
}

namespace {

constexpr size_t LINE_WIDTH = 79;

// The columns the character that starts at line[i] takes: two for a full-width one.
size_t columns_at(const std::string& line, size_t i) {
  auto p = reinterpret_cast<const unsigned char*>(line.c_str()) + i;
  if ((*p & 0xC0) == 0x80) return 0;  // the rest of a character already counted
  int length = utf8_length(p);
  if (length < 3) return 1;
  char32_t c = length == 3
                   ? (p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)
                   : (p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
  return host::surely_wide(c) ? 2 : 1;
}

// A line's fixed words: where it may be broken (the blanks outside a quoted name), and how
// many columns they take up to each byte (a name's own characters not counted: a path may
// make its line longer).
struct Words {
  std::vector<size_t> breaks;
  std::vector<size_t> columns;  // before each byte, and after the last

  explicit Words(const std::string& line) : columns(line.size() + 1, 0) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      char before = i == 0 ? ' ' : line[i - 1];
      char after = i + 1 < line.size() ? line[i + 1] : ' ';
      bool counts = !quoted;
      // A quote opens after a blank and closes before a blank or a stop: "doesn't" is none.
      if (c == '\'' && !quoted && (before == ' ' || before == '(')) {
        quoted = true;
      } else if (c == '\'' && quoted && std::strchr(" :,)", after) != nullptr) {
        quoted = false;
        counts = true;
      } else if (c == ' ' && !quoted) {
        breaks.push_back(i);
      }
      columns[i + 1] = columns[i] + (counts ? columns_at(line, i) : 0);
    }
  }
};

}  // namespace

std::string fit_line(const std::string& line) {
  // Lines of their own (the usage's) are each fitted alone.
  size_t feed = line.find('\n');
  if (feed != std::string::npos)
    return fit_line(line.substr(0, feed)) + fit_line(line.substr(feed + 1));
  Words words(line);
  std::string out;
  size_t start = 0;
  while (words.columns[line.size()] - words.columns[start] > LINE_WIDTH) {
    // The last blank that keeps this part within the width, or else the first there is.
    size_t cut = std::string::npos, first = std::string::npos;
    for (size_t b : words.breaks) {
      if (b < start) continue;
      if (first == std::string::npos) first = b;
      if (words.columns[b] - words.columns[start] <= LINE_WIDTH) cut = b;
    }
    if (cut == std::string::npos) cut = first;
    if (cut == std::string::npos) break;
    out += line.substr(start, cut - start) + "\n";
    start = cut + 1;
  }
  return out + line.substr(start) + "\n";
}

void say_line(const std::string& line) {
  std::string text = host::for_user(fit_line(line));
  host::write_output(2, text.data(), text.size());
}

std::string check_image() {
  std::vector<std::string> names;
  return image_drive().list(&names).words;
}

namespace {

// Checked before the utility starts: a wrong drive B must not create anything anywhere.
bool check_drive_b(const char* path) {
  Look what;
  std::string shown = printable(path);
  if (DriveError e = host::look_path(path, &what)) {
    say_line(host::fill(host::tr("minueta: drive B: cannot use '%s': %s"),
                        {shown, host::tr(e.words.c_str())}));
    return false;
  }
  if (what == Look::regular) {
    // An image is read here and never opened for writing: one that is refused is left alone.
    std::string problem = check_image();
    if (!problem.empty()) {
      say_line(host::fill(host::tr("minueta: drive B: cannot use '%s': %s"),
                          {shown, host::tr(problem.c_str())}));
      return false;
    }
    sys().drive_b.is_image = true;
    return true;
  }
  if (what != Look::directory) {
    say_line(host::fill(
        host::tr("minueta: drive B: '%s' is neither a directory nor a floppy image"), {shown}));
    return false;
  }
  sys().drive_b.is_image = false;
  return true;
}

// Host options, read before the utility starts; -1 to go on, else the exit status.
// What --help, --version and --find print is there to be read, as a line of why it ended is.
bool printed_to_read = false;

int apply_host_options(int argc, char** argv, const SaveReader& reader) {
  Options o = dos::parse_options(host::arguments(argc, argv));
  printed_to_read = o.action != Options::Action::run && o.action != Options::Action::usage_error;
  switch (o.action) {
    case Options::Action::run:
      break;
    case Options::Action::find:
      return find_saves(o.find_paths, reader);
    case Options::Action::help:
      return print(std::string(host::tr(USAGE)) + "\n" + host::tr(HELP));
    case Options::Action::version:
      return print(std::string("minueta ") + MINUETA_VERSION + "\n" + host::tr(ABOUT));
    case Options::Action::usage_error:
      say_line("minueta: " + printable(o.error.c_str()));
      say_line(std::string(host::tr(USAGE), std::strlen(host::tr(USAGE)) - 1));
      return STATUS_USAGE;
  }
  if (o.drive_b_given) {
    sys().drive_b.path = o.drive_b;
    if (!check_drive_b(o.drive_b.c_str())) return STATUS_USAGE;
  }
  return -1;
}

void start_host() {
  System& s = sys();
  s.screen.is_terminal = host::is_terminal(1);
  s.keyboard.is_terminal = host::is_terminal(0);
  if (!s.screen.is_terminal && !s.keyboard.is_terminal) return;  // nothing to give back
  host::TerminalKind kind = host::terminal_kind();
  if (s.screen.is_terminal && kind.no_screen != nullptr) {
    // An editor's shell buffer, say: the escape sequences would only litter it.
    say_line(
        host::fill(host::tr("minueta: %s: the screen needs a terminal that can move its cursor"),
                   {host::tr(kind.no_screen)}));
    say_line(host::tr("(piped input and output still work)"));
    end_process(STATUS_HOST_ERROR);
  }
  // Handlers first: from the moment raw mode is on, every way out must give it back.
  if (host::HostError e = host::install_signal_handlers())
    end_on_host_error(N_("cannot install the signal handlers"), e.error);
  std::string charset = host::terminal_charset();
  if (s.keyboard.is_terminal) {
    s.keyboard.keys = std::make_unique<host::KeyDecoder>(charset);
    if (host::HostError e = host::enter_raw_keyboard(0))
      end_on_host_error(N_("cannot put the terminal into raw mode"), e.error);
  }
  if (s.screen.is_terminal) {
    host::window_size(1, s.screen.host_rows, s.screen.host_cols);
    // ENOTTY: a console that cannot draw the screen at all (Windows before 10).
    if (host::HostError e = host::enter_alternate_screen(1))
      end_on_host_error(
          e.error == ENOTTY ? N_("cannot draw the screen") : N_("cannot write to standard output"),
          e.error);
    s.screen.console = std::make_unique<pc98::Console>();
    s.screen.renderer = std::make_unique<host::Renderer>(charset, kind.erase_fills_background);
  }
}

// The one line that says the window waits: on the screen's last row below the disk-error line
// while the screen is drawn, else after the line on standard error.
void say_any_key_closes() {
  const char* NOTICE = host::tr("Press any key to close this window.");
  Screen& screen = sys().screen;
  if (screen.console && !screen.output_failed) {
    int row = screen.host_rows < pc98::ROWS ? screen.host_rows : pc98::ROWS;
    screen.console->set_cursor_shown(false);
    screen.console->write("\x1b[" + std::to_string(row) + ";1H\x1b[2K" + in_shift_jis(NOTICE));
  } else {
    std::string line = host::for_user(std::string(NOTICE) + "\n");
    host::write_output(2, line.data(), line.size());
  }
}

}  // namespace

void end_process(int status) {
  // These endings leave a line to read: why it could not start, or the disk error that was
  // aborted. A window that would close with it waits for a key first.
  bool leaves_a_line = printed_to_read || status == STATUS_USAGE || status == STATUS_ABORT ||
                       status == STATUS_HOST_ERROR;
  bool wait = leaves_a_line && host::window_closes_at_end();
  if (wait) say_any_key_closes();
  present();
  if (wait) host::wait_for_any_key();
  host::restore_terminal();
  if (sys().on_end != nullptr) sys().on_end(status);
  std::exit(status);
}

int run(int argc, char** argv, void (*utility)(), const SaveReader& reader) {
  if (host::HostError e = host::prepare_process())
    end_on_host_error(N_("cannot open the null device for a closed standard descriptor"), e.error);
  host::choose_language();
  int status = apply_host_options(argc, argv, reader);
  if (status >= 0) end_process(status);
  start_host();
  utility();
  end_process(0);
}

}  // namespace dos
