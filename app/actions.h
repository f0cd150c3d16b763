// The two actions of the menu.
#pragma once

void view_action();
void change_action();
void show_contents();
