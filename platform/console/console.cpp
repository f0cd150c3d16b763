/*
 * Interprets a byte stream as a PC-98 text console and keeps the result as a grid of cells. Bytes
 * pass through a small state machine that separates Shift JIS pairs, control codes and escape
 * sequences; its state lives in members, so a character or sequence may be split between two
 * writes. Printable characters go through put and set_cell, which keep the two halves of a
 * full-width character consistent. The function-key line is never stored in the grid: shown lays
 * it over the cells when they are read.
 */
#include "platform/console/console.h"

#include <algorithm>
#include <string_view>

#include "platform/console/sjis.h"

namespace pc98 {

namespace {
constexpr uint8_t ESC = 0x1B;
constexpr uint16_t BAD_CHARACTER = '?';  // a lead byte whose trail never came

// The function-key line: the labels of the ten keys in reverse video, as MS-DOS sets them.
const char* const KEY_LABELS[10] = {"C1",   "CU",  "CA",  "S1",  "SU",
                                    "VOID", "NWL", "INS", "REP", "^Z"};
// One leading blank and up to five characters. Labels start every 7 columns, with 3 more before
// the sixth: key 0 at 4, key 4 at 32, key 5 at 42.
constexpr int KEY_LABEL_WIDTH = 6;

// Column where the label of function key i starts: two groups of five, apart in the middle.
int key_label_column(int i) { return 4 + i * (KEY_LABEL_WIDTH + 1) + (i >= 5 ? 3 : 0); }
}  // namespace

Console::Console() { cells_.fill(Cell{}); }

void Console::write(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) byte(static_cast<uint8_t>(data[i]));
}

// Leaves the key line, the twenty-line mode and a half-read sequence as they were.
void Console::reset() {
  cells_.fill(Cell{});
  attr_ = ATTR_WHITE;
  cursor_shown_ = true;
  home();
}

void Console::clear_text() {
  cells_.fill(Cell{});
  home();
}

void Console::home() {
  row_ = col_ = 0;
  wrap_pending_ = false;
}

Cell Console::shown(int row, int col) const {
  // In twenty-line mode this is row 19, and rows below it read as blank whatever the grid holds.
  int key_row = (twenty_lines_ ? 20 : ROWS) - 1;
  if (row < key_row || (row == key_row && !key_line_shown_)) return cell(row, col);
  if (row > key_row) return Cell{};
  for (int i = 0; i < 10; ++i) {
    int start = key_label_column(i);
    if (col < start || col >= start + KEY_LABEL_WIDTH) continue;
    std::string_view label = KEY_LABELS[i];
    size_t at = static_cast<size_t>(col - start);  // one blank before each label
    char c = at >= 1 && at <= label.size() ? label[at - 1] : ' ';
    return Cell{static_cast<uint16_t>(c), ATTR_WHITE | ATTR_REVERSE, CellKind::single};
  }
  return Cell{};
}

// Reading clears the flag, so several bells between two calls count as one.
bool Console::take_bell() {
  bool rung = bell_;
  bell_ = false;
  return rung;
}

void Console::byte(uint8_t b) {
  // Checked before the state machine because trail bytes overlap ASCII: 0x5B after a lead byte is
  // half a character, not '['.
  if (lead_ != 0) {
    uint8_t lead = lead_;
    lead_ = 0;
    if (is_sjis_trail(b)) {
      put(static_cast<uint16_t>(lead << 8 | b), true);
      return;
    }
    // The lead byte becomes '?', and the byte that broke the pair is then handled in its own right
    // below.
    put(BAD_CHARACTER, false);
  }
  switch (state_) {
    case State::ground:
      if (b < 0x20 || b == 0x7F) {
        control(b);
      } else if (is_sjis_lead(b)) {
        lead_ = b;
      } else {
        put(b, false);
      }
      return;
    case State::escape:
      if (b == '[') {
        state_ = State::csi;
        params_.clear();
        private_marker_ = 0;
      } else {
        state_ = State::ground;  // ESC and one byte the console does not know
      }
      return;
    case State::csi:
      if ((b == '>' || b == '?' || b == '=') && params_.empty() && private_marker_ == 0) {
        private_marker_ = static_cast<char>(b);
      } else if ((b >= '0' && b <= '9') || b == ';' || b == ' ') {
        // Excess parameter bytes are dropped, but the sequence is still read to its final byte so
        // that its tail is not printed.
        if (params_.size() < MAX_PARAMS) params_ += static_cast<char>(b);
      } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::ground;
        csi_final(b);
      } else {
        // Not a sequence after all: drop what was read and treat the byte afresh.
        state_ = State::ground;
        // Recurses once at most, as the state is already ground. An ESC inside a sequence thus
        // starts a new one.
        byte(b);
      }
      return;
  }
}

void Console::control(uint8_t b) {
  switch (b) {
    case ESC:
      state_ = State::escape;
      break;
    case '\r':
      col_ = 0;
      wrap_pending_ = false;
      break;
    case '\n':
      wrap_pending_ = false;
      line_feed();
      break;
    case '\b':
      // With a wrap pending the cursor still stands on the last character written, so backspace
      // only cancels the wrap.
      if (wrap_pending_) {
        wrap_pending_ = false;
      } else if (col_ > 0) {
        --col_;
      }
      break;
    case '\a':
      bell_ = true;
      break;
    case '\t':
      wrap_pending_ = false;
      col_ = std::min(COLUMNS - 1, (col_ / 8 + 1) * 8);
      break;
    default:
      break;  // other control codes draw nothing
  }
}

// Numbers of a sequence; blanks around them are allowed, as in ESC[7; 16H.
int Console::param(int index, int fallback) const {
  // For "7; 16", index 1 skips the 7 at the semicolon and returns 16; an absent or empty number
  // returns the fallback.
  int current = 0;
  int value = -1;
  for (char c : params_) {
    if (c == ';') {
      if (current == index) break;
      ++current;
      value = -1;
    } else if (c >= '0' && c <= '9' && current == index) {
      // The cap keeps a long run of digits from overflowing int.
      value = std::min(9999, (value < 0 ? 0 : value * 10) + (c - '0'));
    }
  }
  return current == index && value >= 0 ? value : fallback;
}

void Console::csi_final(uint8_t final) {
  if (private_marker_ == '>') {
    bool set = final == 'h';
    if (final != 'h' && final != 'l') return;
    switch (param(0, -1)) {
      case 1:
        key_line_shown_ = !set;  // ESC[>1h hides the function-key line
        break;
      case 3:
        twenty_lines_ = set;
        break;
      case 5:
        cursor_shown_ = !set;
        break;
      default:
        return;
    }
    // A mode change may leave the cursor below the last text row.
    clamp_cursor();
    return;
  }
  if (private_marker_ != 0) return;
  // A count of 0 moves by one, like a missing count.
  int n = std::max(1, param(0, 1));
  switch (final) {
    case 'H':
    case 'f':
      // Positions are sent from 1 and kept from 0: ESC[7;16H goes to row 6, column 15.
      move_to(std::max(1, param(0, 1)) - 1, std::max(1, param(1, 1)) - 1);
      break;
    case 'A':
      move_to(row_ - n, col_);
      break;
    case 'B':
      move_to(row_ + n, col_);
      break;
    case 'C':
      move_to(row_, col_ + n);
      break;
    case 'D':
      move_to(row_, col_ - n);
      break;
    case 'J':
      switch (param(0, 0)) {
        case 0:
          blank(row_, col_, COLUMNS);
          // Runs to ROWS, not text_rows(), so cells hidden by the key line are cleared too.
          for (int r = row_ + 1; r < ROWS; ++r) blank(r, 0, COLUMNS);
          break;
        case 1:
          for (int r = 0; r < row_; ++r) blank(r, 0, COLUMNS);
          blank(row_, 0, col_ + 1);
          break;
        case 2:
          for (int r = 0; r < ROWS; ++r) blank(r, 0, COLUMNS);
          home();
          break;
      }
      break;
    case 'K':
      switch (param(0, 0)) {
        case 0:
          blank(row_, col_, COLUMNS);
          break;
        case 1:
          blank(row_, 0, col_ + 1);
          break;
        case 2:
          blank(row_, 0, COLUMNS);
          break;
      }
      wrap_pending_ = false;
      break;
    default:
      break;  // unknown sequences are ignored
  }
}

void Console::move_to(int row, int col) {
  row_ = row;
  col_ = col;
  wrap_pending_ = false;
  clamp_cursor();
}

void Console::clamp_cursor() {
  row_ = std::clamp(row_, 0, text_rows() - 1);
  col_ = std::clamp(col_, 0, COLUMNS - 1);
}

void Console::put(uint16_t code, bool wide) {
  // The wrap is put off until another character arrives, so filling the last column of the bottom
  // row does not scroll by itself.
  if (wrap_pending_ || (wide && col_ == COLUMNS - 1)) {
    // A full-width character never straddles the edge: it starts the next row.
    wrap_pending_ = false;
    col_ = 0;
    line_feed();
  }
  if (wide) {
    set_cell(row_, col_, Cell{code, attr_, CellKind::left});
    set_cell(row_, col_ + 1, Cell{code, attr_, CellKind::right});
    col_ += 2;
  } else {
    set_cell(row_, col_, Cell{code, attr_, CellKind::single});
    col_ += 1;
  }
  if (col_ >= COLUMNS) {
    col_ = COLUMNS - 1;
    wrap_pending_ = true;
  }
}

// Writing over half of a full-width character blanks its other half.
void Console::set_cell(int row, int col, Cell c) {
  Cell& old = cells_[row * COLUMNS + col];
  // Left over left is exempt because put writes the right half next. A full-width character
  // written at column 5 over one at 4 and 5 blanks column 4.
  if (old.kind == CellKind::left && c.kind != CellKind::left && col + 1 < COLUMNS) {
    cells_[row * COLUMNS + col + 1] = Cell{' ', old.attr, CellKind::single};
  } else if (old.kind == CellKind::right && c.kind != CellKind::right && col > 0) {
    cells_[row * COLUMNS + col - 1] = Cell{' ', old.attr, CellKind::single};
  }
  old = c;
}

void Console::blank(int row, int from, int to) {
  // Going through set_cell also blanks the outer half of a full-width character cut by either end
  // of the range.
  for (int c = from; c < to; ++c) set_cell(row, c, Cell{' ', attr_, CellKind::single});
}

void Console::line_feed() {
  int bottom = text_rows() - 1;
  if (row_ < bottom) {
    ++row_;
    return;
  }
  row_ = bottom;
  // Moves whole rows up by one, so no character pair is split; rows below the text area stay put.
  std::copy(cells_.begin() + COLUMNS, cells_.begin() + (bottom + 1) * COLUMNS, cells_.begin());
  for (int c = 0; c < COLUMNS; ++c)
    cells_[bottom * COLUMNS + c] = Cell{' ', attr_, CellKind::single};
}

}  // namespace pc98
