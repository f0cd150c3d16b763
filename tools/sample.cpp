// Writes a sample save file to standard output: made-up bytes around plausible values, so a
// newcomer can try minueta without touching a real save.
#include <cstdio>
#include <cstring>

#include "save/record.h"

int main() {
  static SaveRecord sample;
  auto* bytes = reinterpret_cast<unsigned char*>(&sample);
  unsigned seed = 0x9801;
  for (unsigned i = 0; i < sizeof sample; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<unsigned char>(seed >> 16);
  }
  sample.year_index = 1997 - BASE_YEAR;
  sample.month_week = (6 - 1) * 4 + (3 - 1);  // June, week 3
  sample.money = 3150;
  return std::fwrite(&sample, sizeof sample, 1, stdout) == 1 ? 0 : 1;
}
