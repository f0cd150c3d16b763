// The two actions of the menu.
#pragma once

#include <cstddef>
#include <string>

void view_action();
void change_action();
void show_contents();
// The year, month, week and money that a save's first bytes hold, in words.
std::string save_summary(const char* bytes, size_t size);
