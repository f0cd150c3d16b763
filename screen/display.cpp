#include "screen/display.h"

#include "platform/dos/dos.h"

namespace {
constexpr int16_t TEXT_LINES = 25;
constexpr int16_t CURSOR_HIDE_BIT = 0x2000;
constexpr uint8_t ATTR_VISIBLE = 0x01;

int16_t text_colour = COLOUR_BODY;

// Colours 0 to 7 are blue, green, red in bits 0 to 2; the attribute has them as blue, red,
// green in bits 5 to 7, with bit 0 set so the text shows.
uint8_t colour_attribute(int16_t colour) {
  return static_cast<uint8_t>((colour & 1) << 5 | (colour & 4) << 4 | (colour & 2) << 6 |
                              ATTR_VISIBLE);
}
}  // namespace

int16_t set_display_mode(int16_t mode) {
  if (mode != MODE_UTILITY && mode != MODE_TEXT) return 0;
  crt::reset();  // the graphics layer is black either way, as is the text behind
  text_colour = COLOUR_BODY;
  // Function-key line off, 25-line mode.
  dos::con_printf("\x1b[>1h\x1b[>3l");
  return TEXT_LINES;
}

void clear_display(int16_t) { crt::clear(); }

void set_text_cursor(int16_t form) { crt::set_cursor((form & CURSOR_HIDE_BIT) == 0); }

int16_t set_text_colour(int16_t colour) {
  int16_t previous = text_colour;
  text_colour = colour & 7;
  crt::set_attribute(colour_attribute(text_colour));
  return previous;
}
