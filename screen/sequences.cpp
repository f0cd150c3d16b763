/*
 * Prints escape sequences to the DOS console; the row clearers move the cursor first, because the
 * erase acts on its row.
 */
#include "screen/sequences.h"

#include "platform/dos/dos.h"

namespace {
constexpr int16_t BODY_FIRST_ROW = 4;
constexpr int16_t BODY_LAST_ROW = 21;

void erase_row() { dos::con_printf("\x1b[2K"); }
}  // namespace

// The PC-98 console wants a blank after the semicolon.
void move_cursor(int16_t column, int16_t row) { dos::con_printf("\x1b[%d; %dH", row, column); }

void clear_screen() { dos::con_printf("\x1b[2J"); }

// Setting this mode turns the line off; resetting it brings it back.
void hide_key_line() { dos::con_printf("\x1b[>1h"); }

void show_key_line() { dos::con_printf("\x1b[>1l"); }

void clear_body_rows() {
  for (int16_t row = BODY_FIRST_ROW; row <= BODY_LAST_ROW; ++row) {
    move_cursor(1, row);
    erase_row();
  }
}

// Leaves the cursor on row 24, so a prompt must move it back first.
void clear_prompt_rows() {
  move_cursor(PROMPT_COLUMN, PROMPT_ROW);
  erase_row();
  move_cursor(PROMPT_COLUMN, PROMPT_ROW + 1);
  erase_row();
}
