// Where the three values live in a save file, for tests that check every other byte is kept.
#pragma once

#include <cstddef>

#include "save/record.h"

constexpr size_t YEAR_OFFSET = 14, MONTH_WEEK_OFFSET = 18, MONEY_OFFSET = 51;
static_assert(offsetof(SaveRecord, year_index) == YEAR_OFFSET);
static_assert(offsetof(SaveRecord, month_week) == MONTH_WEEK_OFFSET);
static_assert(offsetof(SaveRecord, money) == MONEY_OFFSET);

// True for a byte of the year, the month and week, or the money.
constexpr bool is_field(size_t i) {
  return (i >= YEAR_OFFSET && i < YEAR_OFFSET + 2) ||
         (i >= MONTH_WEEK_OFFSET && i < MONTH_WEEK_OFFSET + 2) ||
         (i >= MONEY_OFFSET && i < MONEY_OFFSET + 4);
}
