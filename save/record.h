// The save record: the first 5699 bytes of the game's save file, field by field.
#pragma once

#include <bit>
#include <cstdint>

#pragma pack(push, 1)
struct SaveRecord {
  uint8_t lead_bytes[14];
  uint16_t year_index;  // game year - BASE_YEAR
  uint16_t word_16;
  uint16_t month_week;  // (month - 1) * 4 + (week - 1)
  uint8_t middle_bytes[31];
  uint32_t money;  // in units of 10,000 yen
  uint8_t rest_bytes[5644];
};
#pragma pack(pop)

constexpr unsigned RECORD_SIZE = 5699;
static_assert(sizeof(SaveRecord) == RECORD_SIZE);
// Each field is read from the file straight into memory, so the host must be little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr const char* SAVE_PATH = "b:cntl.sv";
constexpr uint16_t BASE_YEAR = 1992;

extern SaveRecord save_record;

void load_record();
void store_record();
