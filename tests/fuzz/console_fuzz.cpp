// Any bytes into the console, in chunks of any size: no crash, the cursor stays on the screen,
// a full-width character always fills a left and a right cell, and the renderer copes.
//
// Input: one byte of settings (bits 0 to 3: the chunk size less one; bits 4 and 5: the
// terminal's charset; bit 6: the terminal is at times too narrow; bit 7: render frames), then the
// bytes the console gets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/console/console.h"
#include "platform/host/renderer.h"

namespace {

constexpr const char* CHARSETS[4] = {"UTF-8", "EUC-JP", "SHIFT_JIS", "UTF-8"};
// A full check of the screen costs as much as thousands of bytes written: it runs every few
// chunks, at most this many times an input, and once at the end.
constexpr size_t FULL_CHECKS = 8;
constexpr size_t MIN_CHECK_EVERY = 4;
// A frame compares every cell with the last: one at every fourth check, and at the end.
constexpr size_t CHECKS_A_FRAME = 4;

void check_cursor(const pc98::Console& con) {
  if (con.cursor_row() < 0 || con.cursor_row() >= pc98::ROWS) std::abort();
  if (con.cursor_col() < 0 || con.cursor_col() >= pc98::COLUMNS) std::abort();
}

void check_cells(const pc98::Console& con) {
  for (int r = 0; r < pc98::ROWS; ++r) {
    for (int c = 0; c < pc98::COLUMNS; ++c) {
      const pc98::Cell& cell = con.cell(r, c);
      if (cell.kind == pc98::CellKind::left &&
          (c + 1 == pc98::COLUMNS || con.cell(r, c + 1).kind != pc98::CellKind::right ||
           con.cell(r, c + 1).code != cell.code))
        std::abort();
      if (cell.kind == pc98::CellKind::right &&
          (c == 0 || con.cell(r, c - 1).kind != pc98::CellKind::left ||
           con.cell(r, c - 1).code != cell.code))
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  pc98::Console con;
  size_t chunk = (data[0] & 0x0F) + 1;  // the first byte says how the rest is cut
  std::unique_ptr<host::Renderer> renderer;
  if (data[0] & 0x80) renderer = std::make_unique<host::Renderer>(CHARSETS[data[0] >> 4 & 3]);
  size_t chunks = (size - 1 + chunk - 1) / chunk;
  size_t every = chunks / FULL_CHECKS > MIN_CHECK_EVERY ? chunks / FULL_CHECKS : MIN_CHECK_EVERY;
  size_t count = 0, checks = 0;
  for (size_t at = 1; at < size; at += chunk) {
    size_t n = at + chunk <= size ? chunk : size - at;
    con.write(reinterpret_cast<const char*>(data + at), n);
    check_cursor(con);
    if (++count % every != 0 && at + n < size) continue;
    check_cells(con);
    if (!renderer || (++checks % CHECKS_A_FRAME != 0 && at + n < size)) continue;
    int rows = 24 + (data[at] & 1), cols = 80;
    if (data[0] & 0x40 && data[at] & 2) cols = 79;  // too small: a notice in place of the screen
    renderer->frame(con, rows, cols);
  }
  return 0;
}
