// The byte streams the utility writes for its screens, for whole-session tests.
#pragma once

#include <cstddef>
#include <string>

namespace screens {

std::string at(int column, int row);
// Display mode 85, clear, cursor hidden, key line hidden.
std::string start();
// The menu screen with its prompt.
std::string menu();
std::string menu_prompt();
// Cursor shown, clear, mode 3, key line shown.
std::string end();
std::string disk_prompt();
// The body and prompt rows erased, then the four values as the view writes them.
std::string contents(const std::string& year, const std::string& month, const std::string& week,
                     const std::string& money);
std::string clear_prompt_rows();
// A question of the change dialog: the prompt rows erased, then its text at 2, 23.
std::string question(const char* text);
std::string year_question();
std::string month_question();
std::string week_question();
std::string money_question();
std::string confirmation();

// How often `needle` stands in `haystack`, overlaps counted.
size_t count(const std::string& haystack, const std::string& needle);

}  // namespace screens
