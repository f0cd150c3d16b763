#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/dos/dos.h"
#include "platform/dos/format.h"
#include "platform/dos/printable.h"
#include "platform/dos/system.h"
#include "platform/host/messages.h"
#include "platform/host/process.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {

// One conversion, as read from just past its '%'.
struct Directive {
  enum class Length : uint8_t { none, hh, h, l, ll, z };
  bool left = false, zero = false;
  size_t width = 0;
  Length length = Length::none;
  char conversion = 0;
};

constexpr int MOST_WIDTH_DIGITS = 4;

// Past the conversion at p, filling `s`; nullptr when it asks for more than format_into does.
const char* read_directive(const char* p, Directive& s) {
  using Length = Directive::Length;
  if (*p == 'd' || *p == 's' || *p == 'u') {  // most are these, with nothing between
    s.conversion = *p;
    return p + 1;
  }
  for (;; ++p) {
    if (*p == '-') {
      s.left = true;
    } else if (*p == '0') {
      s.zero = true;
    } else {
      break;
    }
  }
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > MOST_WIDTH_DIGITS) return nullptr;
    s.width = s.width * 10 + static_cast<size_t>(*p - '0');
  }
  if (*p == 'h') {
    s.length = *++p == 'h' ? (++p, Length::hh) : Length::h;
  } else if (*p == 'l') {
    s.length = *++p == 'l' ? (++p, Length::ll) : Length::l;
  } else if (*p == 'z') {
    ++p;
    s.length = Length::z;
  }
  s.conversion = *p;
  switch (*p) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
      return p + 1;
    case 'c':
    case 's':
      return s.zero || s.length != Length::none ? nullptr : p + 1;
    case '%':
      return s.left || s.zero || digits > 0 || s.length != Length::none ? nullptr : p + 1;
    default:
      return nullptr;
  }
}

// A number's digits, at the end of `digits`; where they begin.
char* digits_of(unsigned long long n, char conversion, char (&digits)[24]) {
  char* p = digits + sizeof digits;
  if (conversion == 'x' || conversion == 'X') {
    const char* digit_chars = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      *--p = digit_chars[n % 16];
      n /= 16;
    } while (n != 0);
    return p;
  }
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return p;
}

// Shorter pieces are copied a byte at a time: a call costs more.
constexpr size_t SHORT_PIECE = 16;

}  // namespace

int format_into(char* out, size_t room, const char* format, va_list args) {
  using Length = Directive::Length;
  size_t used = 0;
  auto put = [&](const char* data, size_t size) {
    if (size > SHORT_PIECE) {
      if (used < room) std::memcpy(out + used, data, size < room - used ? size : room - used);
      used += size;
      return;
    }
    for (const char* end = data + size; data != end; ++data, ++used)
      if (used < room) out[used] = *data;
  };
  auto fill = [&](size_t count, char c) {
    for (; count > 0; --count, ++used)
      if (used < room) out[used] = c;
  };
  // A field of the directive's width: blanks before the text, or after it with '-'; zeros go
  // between a number's sign and its digits.
  auto field = [&](const Directive& s, bool negative, const char* text, size_t size) {
    if (s.width == 0 && !negative) return put(text, size);
    size_t width = size + (negative ? 1 : 0);
    size_t blanks = s.width > width ? s.width - width : 0;
    if (!s.left && !s.zero) fill(blanks, ' ');
    if (negative) fill(1, '-');
    if (!s.left && s.zero) fill(blanks, '0');
    put(text, size);
    if (s.left) fill(blanks, ' ');
  };
  for (;;) {
    for (; *format != '%' && *format != '\0'; ++format, ++used)
      if (used < room) out[used] = *format;
    if (*format == '\0') return used > INT_MAX ? -1 : static_cast<int>(used);
    Directive s;
    format = read_directive(format + 1, s);
    if (format == nullptr) return -1;
    char digits[24];
    char* end = digits + sizeof digits;
    switch (s.conversion) {
      case '%':
        fill(1, '%');
        break;
      case 's': {
        const char* string = va_arg(args, const char*);
        if (string == nullptr) string = "(null)";
        field(s, false, string, std::strlen(string));
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        field(s, false, &c, 1);
        break;
      }
      case 'd':
      case 'i': {
        long long n = 0;
        switch (s.length) {
          case Length::hh:
            n = static_cast<signed char>(va_arg(args, int));
            break;
          case Length::h:
            n = static_cast<short>(va_arg(args, int));
            break;
          case Length::none:
            n = va_arg(args, int);
            break;
          case Length::l:
            n = va_arg(args, long);
            break;
          case Length::ll:
            n = va_arg(args, long long);
            break;
          case Length::z:
            n = va_arg(args, std::make_signed_t<size_t>);
            break;
        }
        // The magnitude in unsigned arithmetic: -LLONG_MIN does not fit a long long.
        auto magnitude = static_cast<unsigned long long>(n);
        char* p = digits_of(n < 0 ? 0 - magnitude : magnitude, s.conversion, digits);
        field(s, n < 0, p, static_cast<size_t>(end - p));
        break;
      }
      default: {
        unsigned long long n = 0;
        switch (s.length) {
          case Length::hh:
            n = static_cast<unsigned char>(va_arg(args, unsigned));
            break;
          case Length::h:
            n = static_cast<unsigned short>(va_arg(args, unsigned));
            break;
          case Length::none:
            n = va_arg(args, unsigned);
            break;
          case Length::l:
            n = va_arg(args, unsigned long);
            break;
          case Length::ll:
            n = va_arg(args, unsigned long long);
            break;
          case Length::z:
            n = va_arg(args, size_t);
            break;
        }
        char* p = digits_of(n, s.conversion, digits);
        field(s, false, p, static_cast<size_t>(end - p));
        break;
      }
    }
  }
}

namespace {
constexpr size_t PIPED_ROOM = 1 << 16;  // what a piped stdout holds before it is sent
constexpr size_t SMALL_TEXT = 256;

// A stdout that fails ends the program: there is no screen left to go on with.
void send(const char* data, size_t size) {
  if (!host::write_output(sys().screen.out_fd, data, size))
    end_on_host_error(N_("cannot write to standard output"), errno);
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

// Through the C library.
void printed(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  char small[SMALL_TEXT];
  int n = std::vsnprintf(small, sizeof small, format, args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    console_out(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    console_out(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

}  // namespace

void con_printf(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  // The driver's own formatting, straight into a piped stdout where it fits there; what it
  // does not do, and a text too long, go through the C library.
  Screen& screen = sys().screen;
  char small[SMALL_TEXT];
  size_t room = sizeof small;
  char* out = screen.console ? small : piped_tail(screen, room);
  int n = format_into(out, room, format, args);
  if (n >= 0 && static_cast<size_t>(n) <= room && out != small) {
    screen.piped_used += static_cast<size_t>(n);
  } else if (n >= 0 && static_cast<size_t>(n) <= room) {
    screen.console->write(small, static_cast<size_t>(n));
  } else {
    printed(format, again);  // one that did not fit has written nothing that counts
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
