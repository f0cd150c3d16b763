#include "platform/host/renderer.h"

#include "platform/console/sjis.h"
#include "platform/host/messages.h"

namespace host {

using pc98::Cell;
using pc98::CellKind;
using pc98::COLUMNS;
using pc98::ROWS;

namespace {

constexpr const char* SIZE_NOTICE =
    N_("minueta needs a terminal of at least 80x24: make the window larger, or press 3 to quit");
constexpr const char* UNDRAWABLE = "\xE3\x80\x93";  // U+3013 GETA MARK, the usual stand-in
constexpr const char* YEN_SIGN = "\xC2\xA5";

// The first code point of a UTF-8 string.
char32_t first_code_point(const std::string& s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if (b(0) < 0x80) return b(0);
  if (b(0) < 0xE0 && s.size() >= 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (b(0) < 0xF0 && s.size() >= 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return 0;
}

void append_number(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

Renderer::Renderer(const std::string& charset, bool erase_fills_background)
    : erase_fills_background_(erase_fills_background) {
  if (charset != "UTF-8") to_terminal_ = std::make_unique<Converter>(charset.c_str(), "UTF-8");
}

Renderer::~Renderer() = default;

const Renderer::Glyph& Renderer::glyph(const Cell& cell) {
  auto found = glyphs_.find(cell.code);
  if (found != glyphs_.end()) return found->second;
  bool wide = cell.kind != CellKind::single;
  std::string utf8;
  if (!wide && cell.code == 0x5C) {
    utf8 = YEN_SIGN;  // the PC-98 font has the yen sign at 0x5C
  } else if (!wide && cell.code >= 0x20 && cell.code < 0x7F) {
    utf8 = std::string(1, static_cast<char>(cell.code));
  } else if (wide ||
             (cell.code < 0x100 && pc98::is_halfwidth_kana(static_cast<uint8_t>(cell.code)))) {
    std::string cp932 =
        wide ? std::string{static_cast<char>(cell.code >> 8), static_cast<char>(cell.code & 0xFF)}
             : std::string(1, static_cast<char>(cell.code));
    if (to_utf8_.convert(cp932, utf8) != Converter::Result::done) utf8.clear();
  }
  if (utf8.empty()) utf8 = wide ? UNDRAWABLE : " ";
  Glyph g;
  // The rest of the wide characters may be drawn one column wide.
  if (wide) g.surely_wide = surely_wide(first_code_point(utf8));
  if (!to_terminal_) {
    g.bytes = utf8;
  } else if (to_terminal_->convert(utf8, g.bytes) != Converter::Result::done) {
    // Not in the terminal's charset: the yen sign falls back to the byte that JIS fonts draw
    // as one, anything else to question marks of its width.
    g.bytes = utf8 == YEN_SIGN ? "\\" : wide ? "??" : "?";
    g.surely_wide = false;
  }
  return glyphs_.emplace(cell.code, std::move(g)).first->second;
}

// A cell that shows as nothing but the black background, whatever its colour: a blank, an
// ideographic space or hidden text. All such cells are drawn, and compared, as one blank.
constexpr Cell BLANK{' ', 0, CellKind::single};
constexpr uint16_t IDEOGRAPHIC_SPACE = 0x8140;
// What an erased cell shows where the erase leaves the terminal's own background: no cell is
// drawn as this (hidden text is a blank), so each is drawn again.
constexpr Cell UNDRAWN{0, 0, CellKind::single};

Cell visible_form(const Cell& c) {
  bool shows_nothing =
      c.code == ' ' || c.code == IDEOGRAPHIC_SPACE || !(c.attr & pc98::ATTR_VISIBLE);
  return shows_nothing && !(c.attr & (pc98::ATTR_REVERSE | pc98::ATTR_UNDERLINE)) ? BLANK : c;
}

// The cell the terminal should show at a place, key line included.
Cell Renderer::wanted(const pc98::Console& console, int row, int col) const {
  return visible_form(console.shown(row, col));
}

// Moves the terminal's cursor; within the row it knows, by column alone, which is shorter.
void Renderer::move(std::string& out, int row, int col) {
  if (row == host_row_ && col == host_col_) return;
  out += "\x1b[";
  if (row == host_row_) {
    append_number(out, col + 1);
    out += 'G';
  } else {
    append_number(out, row + 1);
    out += ';';
    append_number(out, col + 1);
    out += 'H';
  }
  host_row_ = row;
  host_col_ = col;
}

void Renderer::attributes(std::string& out, uint8_t attr) {
  if (attr == host_attr_) return;
  host_attr_ = attr;
  out += "\x1b[0";
  if (attr & pc98::ATTR_REVERSE) out += ";7";
  if (attr & pc98::ATTR_UNDERLINE) out += ";4";
  if (attr & pc98::ATTR_BLINK) out += ";5";
  // Bits 7, 6, 5 are green, red, blue; ANSI numbers red 1, green 2, blue 4.
  int ansi = (attr >> 6 & 1) | (attr >> 7 & 1) << 1 | (attr >> 5 & 1) << 2;
  out += ansi == 0 ? ";30" : ";9";
  if (ansi != 0) out += static_cast<char>('0' + ansi);
  out += ";40m";  // the black of the graphics layer behind the text
}

// A blank needs only a black background: any colours in force do, unless reversed or
// underlined.
void Renderer::blank_background(std::string& out) {
  if (host_attr_ < 0 || host_attr_ > 0xFF ||
      (host_attr_ & (pc98::ATTR_REVERSE | pc98::ATTR_UNDERLINE)))
    attributes(out, pc98::ATTR_WHITE);
}

void Renderer::draw(std::string& out, int row, int col, const Cell& cell, bool right_shows_blank) {
  if (cell == BLANK) {
    blank_background(out);
  } else {
    attributes(out, cell.attr);
  }
  static const Glyph hidden_single{" ", false}, hidden_pair{"  ", true};
  bool visible = cell.attr & pc98::ATTR_VISIBLE;
  if (cell.kind == CellKind::single) {
    move(out, row, col);
    out += visible ? glyph(cell).bytes : hidden_single.bytes;
    host_col_ = col + 1 < COLUMNS ? col + 1 : -1;
    return;
  }
  const Glyph& g = visible ? glyph(cell) : hidden_pair;
  if (g.surely_wide) {
    move(out, row, col);
    out += g.bytes;
    host_col_ = col + 2 < COLUMNS ? col + 2 : -1;
    return;
  }
  // The terminal may draw this one column wide: the right column must show a blank before the
  // glyph goes to the left one, so that it looks right either way. A reversed or underlined
  // character marks that blank too, as the PC-98 marks both its columns.
  bool marked = cell.attr & (pc98::ATTR_REVERSE | pc98::ATTR_UNDERLINE);
  if (right_shows_blank && !marked) {
    move(out, row, col);
    out += g.bytes;
    host_col_ = -1;
    return;
  }
  move(out, row, col + 1);
  out += ' ';
  if (col + 2 < COLUMNS) {
    out += "\b\b";
    host_col_ = col;
  } else {
    host_col_ = -1;  // at the edge the terminal's wrap state makes backspace uncertain
    move(out, row, col);
  }
  out += g.bytes;
  host_col_ = -1;
}

std::string Renderer::frame(pc98::Console& console, int host_rows, int host_cols) {
  std::string out;
  if (console.take_bell()) out += '\a';
  if (host_rows < MIN_ROWS || host_cols < MIN_COLUMNS) {
    if (!notice_shown_) {
      out += "\x1b[0m\x1b[?25l\x1b[2J\x1b[H";
      std::string notice = tr(SIZE_NOTICE), converted;
      if (to_terminal_ && to_terminal_->convert(notice, converted) == Converter::Result::done)
        notice = converted;
      out += notice;
      notice_shown_ = true;
      valid_ = false;
      host_attr_ = host_cursor_shown_ = host_row_ = host_col_ = -1;
    }
    return out;
  }
  notice_shown_ = false;
  if (!valid_) {
    out += "\x1b[0;40m\x1b[2J";
    shown_.fill(erase_fills_background_ ? BLANK : UNDRAWN);
    host_attr_ = 0x100;  // the blank screen's colours match no attribute
    host_row_ = host_col_ = -1;
    valid_ = true;
  }
  int rows = host_rows < ROWS ? host_rows : ROWS;
  std::array<Cell, COLUMNS> want;
  for (int r = 0; r < rows; ++r) {
    int blank_from = 0;  // the row is blank from here to its end
    for (int c = 0; c < COLUMNS; ++c) {
      want[c] = wanted(console, r, c);
      if (want[c] != BLANK) blank_from = c + 1;
    }
    Cell* have = &shown_[r * COLUMNS];
    for (int c = 0; c < COLUMNS; ++c) {
      if (want[c].kind == CellKind::right) continue;  // drawn with its left half
      bool pair = want[c].kind == CellKind::left;
      if (have[c] == want[c] && (!pair || have[c + 1] == want[c + 1])) continue;
      if (c >= blank_from && erase_fills_background_) {
        // Erasing the rest of the row is shorter than drawing its blanks.
        blank_background(out);
        move(out, r, c);
        out += "\x1b[K";
        std::fill(have + c, have + COLUMNS, BLANK);
        break;
      }
      draw(out, r, c, want[c], pair && have[c + 1] == BLANK);
      have[c] = want[c];
      if (pair) have[c + 1] = want[c + 1];
    }
  }
  bool cursor = console.cursor_shown() && console.cursor_row() < rows;
  if (cursor) move(out, console.cursor_row(), console.cursor_col());
  if (host_cursor_shown_ < 0 || cursor != (host_cursor_shown_ == 1)) {
    out += cursor ? "\x1b[?25h" : "\x1b[?25l";
    host_cursor_shown_ = cursor;
  }
  return out;
}

}  // namespace host
