// The entry routine, the menu and the main loop.
#pragma once

#include <cstdint>

extern int16_t menu_choice;

void minueta_main();
void run_menu();
