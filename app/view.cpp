#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/actions.h"
#include "platform/dos/dos.h"
#include "platform/host/messages.h"
#include "save/record.h"
#include "screen/sequences.h"

namespace {
constexpr int16_t VALUE_COLUMN = 20;
constexpr int16_t YEAR_ROW = 6, MONTH_ROW = 9, WEEK_ROW = 12, MONEY_ROW = 15;
constexpr uint16_t WEEKS_PER_MONTH = 4;
}  // namespace

namespace {

struct Contents {
  uint16_t year, month, week;
  unsigned long money;
};

Contents contents_of(const SaveRecord& r) {
  // Unsigned and 16 bits wide, as the game keeps them: the year wraps at 65536.
  return Contents{static_cast<uint16_t>(r.year_index + BASE_YEAR),
                  static_cast<uint16_t>(r.month_week / WEEKS_PER_MONTH + 1),
                  static_cast<uint16_t>(r.month_week % WEEKS_PER_MONTH + 1), r.money};
}

}  // namespace

void show_contents() {
  clear_body_rows();
  clear_prompt_rows();
  Contents c = contents_of(save_record);
  move_cursor(VALUE_COLUMN, YEAR_ROW);
  dos::con_printf("ゲーム年　：　　　　%4u年", c.year);
  move_cursor(VALUE_COLUMN, MONTH_ROW);
  dos::con_printf("ゲーム月　：　　　　　%2u月", c.month);
  move_cursor(VALUE_COLUMN, WEEK_ROW);
  dos::con_printf("ゲーム週　：　　　　   %1u週目", c.week);
  move_cursor(VALUE_COLUMN, MONEY_ROW);
  dos::con_printf("所 持 金　：　　%8lu万円", c.money);
}

std::string save_summary(const char* bytes, size_t size) {
  // As a load fills the record: from zeros, as far as the file goes.
  SaveRecord r{};
  std::memcpy(&r, bytes, size < sizeof r ? size : sizeof r);
  Contents c = contents_of(r);
  char words[80];
  // minueta's own words for --find, in the player's language; the screen above is the original's.
  std::snprintf(words, sizeof words, host::tr("year %u, month %u, week %u, money %lu"), c.year,
                c.month, c.week, c.money);
  return words;
}

void view_action() {
  load_record();
  show_contents();
  dos::wait_key();
}
