// Where the three values live in a save file, for tests that check every other byte is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "save/record.h"

constexpr size_t YEAR_OFFSET = 14, MONTH_WEEK_OFFSET = 18, MONEY_OFFSET = 51;
static_assert(offsetof(SaveRecord, year_index) == YEAR_OFFSET);
static_assert(offsetof(SaveRecord, month_week) == MONTH_WEEK_OFFSET);
static_assert(offsetof(SaveRecord, money) == MONEY_OFFSET);

// The bytes with the three fields set.
inline std::string with_fields(std::string bytes, uint16_t year_index, uint16_t month_week,
                               uint32_t money) {
  bytes.replace(YEAR_OFFSET, 2, reinterpret_cast<const char*>(&year_index), 2);
  bytes.replace(MONTH_WEEK_OFFSET, 2, reinterpret_cast<const char*>(&month_week), 2);
  bytes.replace(MONEY_OFFSET, 4, reinterpret_cast<const char*>(&money), 4);
  return bytes;
}

// True for a byte of the year, the month and week, or the money.
constexpr bool is_field(size_t i) {
  return (i >= YEAR_OFFSET && i < YEAR_OFFSET + 2) ||
         (i >= MONTH_WEEK_OFFSET && i < MONTH_WEEK_OFFSET + 2) ||
         (i >= MONEY_OFFSET && i < MONEY_OFFSET + 4);
}
