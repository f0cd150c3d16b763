/*
 * Runs the change action: it loads the record, asks for year, month, week and money, shows the
 * result and stores it only on Y. Each accepted answer goes straight into the shared save_record,
 * which is what show_contents prints before the question.
 */
#include <cstdint>

#include "app/actions.h"
#include "platform/dos/dos.h"
#include "save/record.h"
#include "screen/display.h"
#include "screen/sequences.h"

namespace {

constexpr uint16_t LAST_YEAR = 2031;
constexpr uint16_t MONTHS = 12;
constexpr uint16_t WEEKS = 4;
constexpr uint32_t MONEY_LIMIT = 1u << 24;
constexpr int YEAR_WIDTH = 4;
constexpr int MONTH_WIDTH = 2;
constexpr int WEEK_WIDTH = 2;

void ask(const char* question) {
  clear_prompt_rows();
  move_cursor(PROMPT_COLUMN, PROMPT_ROW);
  dos::con_printf("%s", question);
}

// Asks until the answer is a number from low to high.
uint16_t ask_number(const char* question, int width, uint16_t low, uint16_t high) {
  uint16_t n = 0;
  // A failed scan, such as an empty answer, repeats the question just as an out-of-range number
  // does.
  do {
    ask(question);
  } while (dos::scan_u16(width, &n) != 1 || n < low || n > high);
  return n;
}

}  // namespace

void edit_values() {
  set_text_cursor(CURSOR_SHOWN);
  uint16_t year = ask_number("ゲーム年をいれてください。", YEAR_WIDTH, BASE_YEAR, LAST_YEAR);
  save_record.year_index = static_cast<uint16_t>(year - BASE_YEAR);
  uint16_t month = ask_number("ゲーム月をいれてください。", MONTH_WIDTH, 1, MONTHS);
  uint16_t week = ask_number("ゲーム週をいれてください。", WEEK_WIDTH, 1, WEEKS);
  // Month and week share one zero-based count of weeks: month 1 week 1 gives 4+1-5=0, month 12
  // week 4 gives 48+4-5=47.
  save_record.month_week = static_cast<uint16_t>(month * WEEKS + week - 5);
  uint32_t money = 0;
  do {
    ask("所持金をいれてください。");
  } while (dos::scan_u32(&money) != 1 || money > MONEY_LIMIT);
  save_record.money = money;
  set_text_cursor(CURSOR_HIDDEN);
}

void confirm_and_store() {
  move_cursor(PROMPT_COLUMN, PROMPT_ROW);
  dos::con_printf("%s", "この内容で変更しますか。（Ｙ／Ｎ）");
  int key = dos::wait_key() & 0xFF;
  if (key != 'y' && key != 'Y') return;
  store_record();
}

void change_action() {
  load_record();
  edit_values();
  show_contents();
  confirm_and_store();
}
