// Draws the console on a host terminal: keeps what the terminal shows and sends only what
// changed, as UTF-8 and xterm-style sequences. Writes nothing itself; the caller sends the frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/console/console.h"
#include "platform/host/charset.h"

namespace host {

class Renderer {
 public:
  // `charset` is what the terminal shows: UTF-8, or another that has the utility's texts.
  // `erase_fills_background`: the terminal's erase leaves cells in the background in force
  // (bce); without it every black cell is drawn as a blank.
  explicit Renderer(const std::string& charset = "UTF-8", bool erase_fills_background = true);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The bytes that bring a terminal of the given size from its last frame to the console.
  std::string frame(pc98::Console& console, int host_rows, int host_cols);
  // Forget what the terminal shows, its cursor included: the next frame repaints everything.
  void invalidate() {
    valid_ = false;
    host_cursor_shown_ = -1;
  }

  static constexpr int MIN_ROWS = 24;
  static constexpr int MIN_COLUMNS = 80;

 private:
  struct Glyph {
    std::string bytes;         // in the terminal's charset
    bool surely_wide = false;  // every terminal gives it two columns
  };
  const Glyph& glyph(const pc98::Cell& cell);
  pc98::Cell wanted(const pc98::Console& console, int row, int col) const;
  void draw(std::string& out, int row, int col, const pc98::Cell& cell, bool right_shows_blank);
  void move(std::string& out, int row, int col);
  void attributes(std::string& out, uint8_t attr);
  void blank_background(std::string& out);

  std::array<pc98::Cell, pc98::COLUMNS * pc98::ROWS> shown_;
  bool erase_fills_background_;
  bool valid_ = false;
  bool notice_shown_ = false;
  int host_row_ = -1, host_col_ = -1;  // where the terminal's cursor is; -1 when unknown
  int host_attr_ = -1;                 // last attribute sent; -1 when unknown
  int host_cursor_shown_ = -1;         // 0 hidden, 1 shown, -1 unknown
  std::unordered_map<uint16_t, Glyph> glyphs_;
  Converter to_utf8_{"UTF-8", "CP932"};
  std::unique_ptr<Converter> to_terminal_;  // from UTF-8, when the terminal is not UTF-8
};

}  // namespace host
