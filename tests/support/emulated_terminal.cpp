/*
 * Runs terminal output through libvterm and answers questions about the screen it leaves. feed
 * hands over the bytes, and each query then fetches its cell afresh, so answers follow whatever
 * was fed last. Cursor visibility and the alternate screen are not read from cells: libvterm
 * reports them through on_settermprop, which stores them by set_prop.
 */
#include "tests/support/emulated_terminal.h"

#include <vterm.h>

namespace {
// The shortest form is chosen by range, with six bits in each trailing byte: U+3042 becomes E3 81
// 82.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
  static_cast<EmulatedTerminal*>(user)->set_prop(prop, val->boolean);
  return 1;
}

// Static because libvterm keeps a pointer to the table, not a copy; callbacks left null are not
// called.
const VTermScreenCallbacks callbacks = [] {
  VTermScreenCallbacks cb{};
  cb.settermprop = on_settermprop;
  return cb;
}();

VTermScreenCell get(VTermScreen* screen, int r, int c) {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
  return cell;
}
}  // namespace

std::string as_drawn(std::string utf8) {
  const std::string ideographic_space = "\xE3\x80\x80";
  for (size_t at; (at = utf8.find(ideographic_space)) != std::string::npos;)
    utf8.replace(at, 3, "  ");
  return utf8;
}

EmulatedTerminal::EmulatedTerminal(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  // Set before the reset, so that the properties the reset announces reach set_prop.
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
}

EmulatedTerminal::~EmulatedTerminal() { vterm_free(vt_); }

void EmulatedTerminal::set_prop(int prop, bool value) {
  if (prop == VTERM_PROP_CURSORVISIBLE) cursor_visible_ = value;
  if (prop == VTERM_PROP_ALTSCREEN) altscreen_ = value;
}

void EmulatedTerminal::feed(const std::string& bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void EmulatedTerminal::resize(int rows, int cols) {
  // row() loops up to cols_, so these must change together with libvterm's own size.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

std::string EmulatedTerminal::at(int r, int c) const {
  VTermScreenCell cell = get(screen_, r, c);
  std::string out;
  // A cell with nothing written holds 0 and counts as a blank; -1 marks the right half of a wide
  // character. Otherwise combining characters follow the base one until a 0 or the end of the
  // array.
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
    append_utf8(out, cell.chars[i]);
  return out;
}

int EmulatedTerminal::width_at(int r, int c) const { return get(screen_, r, c).width; }

int EmulatedTerminal::fg_at(int r, int c) const {
  VTermScreenCell cell = get(screen_, r, c);
  // A direct RGB colour has no index and gives -1 too.
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_INDEXED(&cell.fg)) return -1;
  return cell.fg.indexed.idx;
}

int EmulatedTerminal::bg_at(int r, int c) const {
  VTermScreenCell cell = get(screen_, r, c);
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) || !VTERM_COLOR_IS_INDEXED(&cell.bg)) return -1;
  return cell.bg.indexed.idx;
}

std::string EmulatedTerminal::looks(int r, int c) const {
  VTermScreenCell cell = get(screen_, r, c);
  std::string text = at(r, c);
  if (text.empty()) return "the right half";  // what shows there is the left half's
  bool marked = cell.attrs.reverse || cell.attrs.underline;
  std::string out = "'" + text + "' bg " + std::to_string(bg_at(r, c));
  // A foreground colour cannot be seen on an unmarked blank, so two such blanks compare equal
  // whatever theirs is. Reverse or underline makes it visible.
  if (text == " " && !marked) return out;
  out += " fg " + std::to_string(fg_at(r, c)) + " width " + std::to_string(cell.width);
  if (cell.attrs.reverse) out += " reverse";
  if (cell.attrs.underline) out += " underline";
  if (cell.attrs.blink) out += " blink";
  return out;
}

bool EmulatedTerminal::reverse_at(int r, int c) const { return get(screen_, r, c).attrs.reverse; }

bool EmulatedTerminal::underline_at(int r, int c) const {
  return get(screen_, r, c).attrs.underline != 0;
}

std::string EmulatedTerminal::row(int r) const {
  std::string out;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell = get(screen_, r, c);
    out += at(r, c);
    if (cell.width == 2) ++c;
  }
  // A byte search is enough, as 0x20 does not occur inside a multi-byte UTF-8 character.
  size_t end = out.find_last_not_of(' ');
  return end == std::string::npos ? "" : out.substr(0, end + 1);
}

int EmulatedTerminal::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int EmulatedTerminal::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}
