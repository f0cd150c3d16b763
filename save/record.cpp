#include "save/record.h"

#include <array>

#include "platform/dos/dos.h"
#include "screen/sequences.h"

SaveRecord save_record;

namespace {

constexpr const char* DISK_PROMPT = "Ｂドライブにディスクをいれてください。";

struct Field {
  void* data;
  unsigned size;
};

// The fields in file order: each is read and written on its own.
std::array<Field, 7> fields() {
  SaveRecord& r = save_record;
  return {{{r.lead_bytes, sizeof r.lead_bytes},
           {&r.year_index, sizeof r.year_index},
           {&r.word_16, sizeof r.word_16},
           {&r.month_week, sizeof r.month_week},
           {r.middle_bytes, sizeof r.middle_bytes},
           {&r.money, sizeof r.money},
           {r.rest_bytes, sizeof r.rest_bytes}}};
}

void ask_for_disk() {
  move_cursor(PROMPT_COLUMN, PROMPT_ROW);
  dos::con_printf("%s", DISK_PROMPT);
  dos::wait_key();
}

}  // namespace

void load_record() {
  ask_for_disk();
  int handle = dos::file_open(SAVE_PATH);
  // Start from zeros, so a short file never keeps the bytes of one read before it.
  save_record = SaveRecord{};
  for (const Field& f : fields()) dos::file_read(handle, f.data, f.size);
  dos::file_close(handle);
}

void store_record() {
  clear_prompt_rows();
  ask_for_disk();
  int handle = dos::file_open(SAVE_PATH);
  for (const Field& f : fields()) dos::file_write(handle, f.data, f.size);
  dos::file_close(handle);
}
