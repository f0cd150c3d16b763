// The PC-98 text console: the console driver's escape-sequence parser and the 80x25 text screen
// it writes into. Knows nothing of the host terminal; the renderer draws it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc98 {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;

// PC-98 text attribute: bit 0 visible (0 is "secret"), bit 1 blink, bit 2 reverse, bit 3
// underline, bits 5 to 7 the colour as blue, red, green.
constexpr uint8_t ATTR_VISIBLE = 0x01;
constexpr uint8_t ATTR_BLINK = 0x02;
constexpr uint8_t ATTR_REVERSE = 0x04;
constexpr uint8_t ATTR_UNDERLINE = 0x08;
constexpr uint8_t ATTR_WHITE = 0xE1;

// A full-width character fills a left and a right cell; both hold its two-byte code.
enum class CellKind : uint8_t { single, left, right };

struct Cell {
  uint16_t code = ' ';  // one byte, or lead << 8 | trail
  uint8_t attr = ATTR_WHITE;
  CellKind kind = CellKind::single;
  bool operator==(const Cell&) const = default;
};

class Console {
 public:
  Console();

  // Console driver output. Split input gives the same result as whole.
  void write(const char* data, size_t size);
  void write(const std::string& s) { write(s.data(), s.size()); }

  // What the display services do to the text screen.
  void reset();       // mode change: blank screen, cursor home and shown
  void clear_text();  // blank every cell in white, cursor home
  void set_attr(uint8_t attr) { attr_ = attr; }
  void set_cursor_shown(bool shown) { cursor_shown_ = shown; }
  void home();

  const Cell& cell(int row, int col) const { return cells_[row * COLUMNS + col]; }
  // What the screen shows at a place: the text, or the function-key line on its row while it
  // is shown, and nothing below the last line.
  Cell shown(int row, int col) const;
  int cursor_row() const { return row_; }  // 0-based
  int cursor_col() const { return col_; }  // 0-based
  bool cursor_shown() const { return cursor_shown_; }
  bool key_line_shown() const { return key_line_shown_; }
  bool twenty_lines() const { return twenty_lines_; }
  // Rows the text may use: the key line takes the last one while shown.
  int text_rows() const { return (twenty_lines_ ? 20 : ROWS) - (key_line_shown_ ? 1 : 0); }
  // True once after BEL was written.
  bool take_bell();

 private:
  enum class State : uint8_t { ground, escape, csi };

  void byte(uint8_t b);
  void control(uint8_t b);
  void csi_final(uint8_t final);
  int param(int index, int fallback) const;
  void put(uint16_t code, bool wide);
  void set_cell(int row, int col, Cell c);
  void blank(int row, int from, int to);  // columns [from, to)
  void line_feed();
  void move_to(int row, int col);
  void clamp_cursor();

  std::array<Cell, COLUMNS * ROWS> cells_;
  int row_ = 0, col_ = 0;
  bool wrap_pending_ = false;  // the PC-98 wraps only when the next character comes
  bool cursor_shown_ = true;
  bool key_line_shown_ = true;
  bool twenty_lines_ = false;
  bool bell_ = false;
  uint8_t attr_ = ATTR_WHITE;

  State state_ = State::ground;
  uint8_t lead_ = 0;         // pending Shift JIS lead byte, 0 for none
  char private_marker_ = 0;  // '>' in ESC[>1h
  std::string params_;       // digits, ';' and blanks of the sequence being read
  static constexpr size_t MAX_PARAMS = 32;
};

}  // namespace pc98
