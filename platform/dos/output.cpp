#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/printable.h"
#include "platform/dos/system.h"
#include "platform/host/messages.h"
#include "platform/host/process.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {
constexpr size_t PIPED_ROOM = 1 << 16;  // what a piped stdout holds before it is sent
constexpr size_t SMALL_TEXT = 256;

// A stdout that fails ends the program: there is no screen left to go on with.
void send(const char* data, size_t size) {
  if (host::HostError e = host::write_output(sys().screen.out_fd, data, size))
    end_on_host_error(N_("cannot write to standard output"), e.error);
}

// Where the next bytes of a piped stdout go, and how many fit there.
char* piped_tail(Screen& screen, size_t& room) {
  // Not zeroed: only what has been written into it is ever sent.
  if (!screen.piped_out) screen.piped_out.reset(new char[PIPED_ROOM]);
  room = PIPED_ROOM - screen.piped_used;
  return screen.piped_out.get() + screen.piped_used;
}

void console_out(const char* data, size_t size) {
  Screen& screen = sys().screen;
  if (screen.console) return screen.console->write(data, size);
  while (size > 0) {
    size_t room;
    char* tail = piped_tail(screen, room);
    size_t part = size < room ? size : room;
    std::memcpy(tail, data, part);
    screen.piped_used += part;
    data += part;
    size -= part;
    if (screen.piped_used == PIPED_ROOM) {
      present();
      if (screen.piped_used == PIPED_ROOM) return;  // output failed: nothing more is sent
    }
  }
}

}  // namespace

void con_printf(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  // Straight into a piped stdout where it fits there, or a terminal's text into a small buffer;
  // only a text too long for either is formatted twice.
  Screen& screen = sys().screen;
  char small[SMALL_TEXT];
  size_t room = sizeof small;
  char* out = screen.console ? small : piped_tail(screen, room);
  int n = std::vsnprintf(out, room, format, args);  // room holds the ending zero too
  if (n >= 0 && static_cast<size_t>(n) < room) {
    if (out == small)
      screen.console->write(small, static_cast<size_t>(n));
    else
      screen.piped_used += static_cast<size_t>(n);
  } else if (n >= 0) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    console_out(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
  va_end(args);
}

void echo(const char* data, size_t size) {
  if (auto& c = sys().screen.console) c->write(data, size);
}

void present() {
  System& s = sys();
  if (s.screen.output_failed) return;
  if (s.screen.console) {
    std::string frame =
        s.screen.renderer->frame(*s.screen.console, s.screen.host_rows, s.screen.host_cols);
    send(frame.data(), frame.size());
  } else if (s.screen.piped_used > 0) {
    send(s.screen.piped_out.get(), s.screen.piped_used);
    s.screen.piped_used = 0;
  }
}

void end_on_host_error(const char* what, int error) {
  sys().screen.output_failed = true;
  host::restore_terminal();
  say_line(std::string("minueta: ") + host::tr(what) + ": " +
           host::tr(host::error_text(error).c_str()));
  end_process(STATUS_HOST_ERROR);
}

}  // namespace dos

// Without a terminal there is no screen to change: the services only matter when drawn.
namespace crt {

void reset() {
  if (auto& c = dos::sys().screen.console) c->reset();
}

void clear() {
  if (auto& c = dos::sys().screen.console) c->clear_text();
}

void set_attribute(uint8_t attr) {
  if (auto& c = dos::sys().screen.console) c->set_attr(attr);
}

void set_cursor(bool shown) {
  if (auto& c = dos::sys().screen.console) {
    c->set_cursor_shown(shown);
    c->home();
  }
}

}  // namespace crt
