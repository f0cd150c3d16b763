// Any bytes into the console, in chunks of any size: no crash, the cursor stays on the screen,
// a full-width character always fills a left and a right cell, and the renderer copes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/console/console.h"
#include "platform/host/renderer.h"

namespace {
void check(const pc98::Console& con) {
  if (con.cursor_row() < 0 || con.cursor_row() >= pc98::ROWS) std::abort();
  if (con.cursor_col() < 0 || con.cursor_col() >= pc98::COLUMNS) std::abort();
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
  host::Renderer renderer;
  size_t chunk = data[0] % 16 + 1;  // the first byte says how the rest is cut
  for (size_t at = 1; at < size; at += chunk) {
    size_t n = at + chunk <= size ? chunk : size - at;
    con.write(reinterpret_cast<const char*>(data + at), n);
    check(con);
    if (data[0] & 0x80) renderer.frame(con, 24 + (data[at] & 1), 80);
  }
  return 0;
}
