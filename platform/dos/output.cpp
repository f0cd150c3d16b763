#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/system.h"
#include "platform/host/process.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {
constexpr size_t PIPED_FLUSH_AT = 1 << 16;

// A stdout that fails ends the program: there is no screen left to go on with.
void send(const char* data, size_t size) {
  if (!host::write_output(sys().screen.out_fd, data, size))
    end_on_host_error("cannot write to standard output", errno);
}

void console_out(const char* data, size_t size) {
  System& s = sys();
  if (s.screen.console) {
    s.screen.console->write(data, size);
  } else {
    s.screen.piped_out.append(data, size);
    if (s.screen.piped_out.size() >= PIPED_FLUSH_AT) present();
  }
}
}  // namespace

void con_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (std::strcmp(format, "%s") == 0) {
    // Most of what the utility writes is a text as it stands: no formatting to do.
    const char* text = va_arg(args, const char*);
    va_end(args);
    return console_out(text, std::strlen(text));
  }
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) return console_out(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  console_out(big.data(), static_cast<size_t>(n));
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
  } else if (!s.screen.piped_out.empty()) {
    send(s.screen.piped_out.data(), s.screen.piped_out.size());
    s.screen.piped_out.clear();
  }
}

void end_on_host_error(const char* what, int error) {
  sys().screen.output_failed = true;
  host::restore_terminal();
  std::string line = std::string("minueta: ") + what + ": " + host::error_text(error) + "\n";
  host::write_output(2, line.data(), line.size());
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
