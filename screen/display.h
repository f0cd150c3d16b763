// The PC-98 display library's services: display mode, screen clearing, text cursor, colour.
#pragma once

#include <cstdint>

constexpr int16_t MODE_UTILITY = 85;  // text with the 640x400 16-colour graphics layer
constexpr int16_t MODE_TEXT = 3;      // plain text
constexpr int16_t CURSOR_HIDDEN = 0x2000;
constexpr int16_t CURSOR_SHOWN = 0x000F;  // a block over the whole 16-line cell
constexpr int16_t COLOUR_TITLE = 6;       // yellow
constexpr int16_t COLOUR_BODY = 7;        // white

int16_t set_display_mode(int16_t mode);
void clear_display(int16_t what);
void set_text_cursor(int16_t form);
int16_t set_text_colour(int16_t colour);
