// A real terminal emulator (libvterm) that the program's terminal output is fed into.
#pragma once

#include <string>

struct VTerm;
struct VTermScreen;

// A text as the renderer draws it: an ideographic space shows as two blanks.
std::string as_drawn(std::string utf8);

class EmulatedTerminal {
 public:
  EmulatedTerminal(int rows, int cols);
  ~EmulatedTerminal();
  EmulatedTerminal(const EmulatedTerminal&) = delete;
  EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

  void feed(const std::string& bytes);
  void resize(int rows, int cols);
  // Row r (0-based) as UTF-8, each character once, trailing blanks removed.
  std::string row(int r) const;
  // The character that starts at a cell, as UTF-8; empty for the right half of a wide one.
  std::string at(int r, int c) const;
  int width_at(int r, int c) const;
  // Foreground colour index (0 to 15), -1 for the default.
  int fg_at(int r, int c) const;
  // Background colour index (0 to 15), -1 for the terminal's own.
  int bg_at(int r, int c) const;
  // What a cell shows, for comparing two screens: its text, width and the attributes that can
  // be seen; a blank shows only its background, and a mark (reverse, underline) when it has one;
  // the right half of a wide character shows nothing of its own.
  std::string looks(int r, int c) const;
  bool reverse_at(int r, int c) const;
  bool underline_at(int r, int c) const;
  int cursor_row() const;
  int cursor_col() const;
  bool cursor_visible() const { return cursor_visible_; }
  bool alternate_screen() const { return altscreen_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  void set_prop(int prop, bool value);  // libvterm's callback

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_, cols_;
  bool cursor_visible_ = true;
  bool altscreen_ = false;
};
