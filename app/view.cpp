/*
 * Prints the four values of save_record as it stands in memory, so the same routine serves both a
 * fresh load and edits not yet stored. view_action loads first, then waits for a key, since the
 * menu would otherwise clear the values at once.
 */
#include <cstdint>

#include "app/actions.h"
#include "platform/dos/dos.h"
#include "save/record.h"
#include "screen/sequences.h"

namespace {
constexpr int16_t VALUE_COLUMN = 20;
constexpr int16_t YEAR_ROW = 6, MONTH_ROW = 9, WEEK_ROW = 12, MONEY_ROW = 15;
constexpr uint16_t WEEKS_PER_MONTH = 4;
}  // namespace

void show_contents() {
  clear_body_rows();
  clear_prompt_rows();
  // Unsigned and 16 bits wide, as the game keeps them: the year wraps at 65536.
  uint16_t year = static_cast<uint16_t>(save_record.year_index + BASE_YEAR);
  // Undoes the packing of edit_values: 47 gives month 47/4+1=12 and week 47%4+1=4.
  uint16_t month = static_cast<uint16_t>(save_record.month_week / WEEKS_PER_MONTH + 1);
  uint16_t week = static_cast<uint16_t>(save_record.month_week % WEEKS_PER_MONTH + 1);
  unsigned long money = save_record.money;
  move_cursor(VALUE_COLUMN, YEAR_ROW);
  dos::con_printf("ゲーム年　：　　　　%4u年", year);
  move_cursor(VALUE_COLUMN, MONTH_ROW);
  dos::con_printf("ゲーム月　：　　　　　%2u月", month);
  move_cursor(VALUE_COLUMN, WEEK_ROW);
  dos::con_printf("ゲーム週　：　　　　   %1u週目", week);
  move_cursor(VALUE_COLUMN, MONEY_ROW);
  dos::con_printf("所 持 金　：　　%8lu万円", money);
}

void view_action() {
  load_record();
  show_contents();
  dos::wait_key();
}
