// Cursor addressing and erasing on the text screen, by the console's escape sequences.
#pragma once

#include <cstdint>

void move_cursor(int16_t column, int16_t row);
void clear_screen();
void hide_key_line();
void show_key_line();
void clear_body_rows();
void clear_prompt_rows();

// Where prompts go: column 2 of row 23, with row 24 below it.
constexpr int16_t PROMPT_COLUMN = 2;
constexpr int16_t PROMPT_ROW = 23;
