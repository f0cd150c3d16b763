#include "platform/dos/stdin.h"

#include <cstdint>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/system.h"

namespace dos {

namespace {

constexpr size_t LINE_LIMIT = 127;  // DOS keeps 128 bytes, the CR included
constexpr uint8_t ESC = 0x1B, BACKSPACE = 0x08, TAB = 0x09, DELETE = 0x7F;
constexpr int TAB_WIDTH = 8;

bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int scan(int width, uint32_t* value) {
  uint32_t v = 0;
  switch (scan_unsigned(sys().keyboard.standard_input, width, v)) {
    case Scan::number:
      *value = v;
      return 1;
    case Scan::not_a_number:
      return 0;
    case Scan::end_of_input:
      break;
  }
  end_process(STATUS_END_OF_INPUT);
}

}  // namespace

void next_stdin_piece(std::string& piece) {
  if (sys().keyboard.is_terminal) {
    piece = read_console_line();
  } else {
    piped_piece(piece);
  }
}

int InputStream::peek() {
  if (pos_ == buf_.size()) {
    if (ended_) return -1;
    next_piece_(buf_);
    pos_ = 0;
    if (buf_.empty()) {
      ended_ = true;
      line_open_ = false;
      return -1;
    }
    line_open_ = buf_.back() != '\n';
  }
  return static_cast<uint8_t>(buf_[pos_]);
}

void InputStream::drop_rest_of_line() {
  for (;;) {
    size_t lf = buf_.find('\n', pos_);
    if (lf != std::string::npos) {
      pos_ = lf + 1;
      return;
    }
    pos_ = buf_.size();
    // The next piece is taken only while this line goes on.
    if (!line_open_ || peek() < 0) return;
  }
}

Scan scan_unsigned(InputStream& in, int width, uint32_t& value) {
  int c;
  while (is_space(c = in.peek())) in.get();
  if (c < 0) return Scan::end_of_input;
  int used = 0;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.get();
    ++used;
  }
  uint64_t n = 0;
  int digits = 0;
  while ((width == 0 || used < width) && is_digit(c = in.peek())) {
    in.get();
    ++used;
    ++digits;
    if (n <= UINT32_MAX) n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (digits == 0) {
    in.drop_rest_of_line();
    return Scan::not_a_number;
  }
  // "%u" would negate in 32 bits, and -4294967295 would land in range as 1: every question
  // refuses a negative answer, the largest value being above every range.
  value = n > UINT32_MAX || (negative && n != 0) ? UINT32_MAX : static_cast<uint32_t>(n);
  return Scan::number;
}

std::string read_console_line() {
  System& s = sys();
  // What each character took, so that Backspace takes it whole: its bytes, and the cells its
  // echo filled.
  struct Typed {
    uint8_t bytes, cells;
  };
  std::vector<Typed> typed;
  std::string line;
  int column = s.screen.console ? s.screen.console->cursor_col() : 0;  // where the echo goes on
  for (;;) {
    host::Key k = read_key();
    uint8_t b = k.bytes[0];
    if (b == KEY_BREAK) system_break();
    if (b == '\r') {
      echo("\r\n", 2);
      return line + "\r\n";
    }
    if (b == BACKSPACE) {
      if (typed.empty()) continue;
      Typed last = typed.back();
      typed.pop_back();
      line.resize(line.size() - last.bytes);
      column -= last.cells;
      std::string back(last.cells, '\b');
      std::string erase = back + std::string(last.cells, ' ') + back;
      echo(erase.data(), erase.size());
      continue;
    }
    if (b == ESC || b == DELETE) continue;  // Esc, the function keys and Delete: not text
    if (line.size() + k.size > LINE_LIMIT) {
      echo("\a", 1);
      continue;
    }
    std::string shown;
    if (b == TAB) {
      shown.assign(TAB_WIDTH - column % TAB_WIDTH, ' ');
    } else if (b < 0x20) {
      shown = {'^', static_cast<char>(b + 0x40)};  // a control character as ^D, ^Z
    } else {
      shown.assign(reinterpret_cast<const char*>(k.bytes), k.size);
    }
    line.append(reinterpret_cast<const char*>(k.bytes), k.size);
    typed.push_back(Typed{k.size, static_cast<uint8_t>(shown.size())});
    column += static_cast<int>(shown.size());
    echo(shown.data(), shown.size());
  }
}

int scan_u16(int width, uint16_t* value) {
  uint32_t v;
  int got = scan(width, &v);
  if (got == 1) *value = static_cast<uint16_t>(v);  // the low 16 bits, as "%u" into a short
  return got;
}

int scan_u32(uint32_t* value) { return scan(0, value); }

}  // namespace dos
