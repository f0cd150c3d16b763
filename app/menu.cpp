/*
 * Sets up the screen, then alternates between the menu and the chosen action until 3 is pressed,
 * and puts the display back. run_menu passes its answer to minueta_main through the global
 * menu_choice, not a return value. It redraws the whole screen on each call, because the actions
 * draw over it.
 */
#include "app/menu.h"

#include <cstdlib>

#include "app/actions.h"
#include "platform/dos/dos.h"
#include "screen/display.h"
#include "screen/sequences.h"

int16_t menu_choice;

namespace {

constexpr int16_t TITLE_COLUMN = 2;
constexpr int16_t TITLE_ROW = 2;
constexpr int16_t NOTICE_ROW = 3;
constexpr int16_t BOX_COLUMN = 16;
constexpr int16_t BOX_FIRST_ROW = 7;

constexpr const char* TITLE = "ヴィオラナ１ユーティリティー「ミヌエタ」 ver1.1";
constexpr const char* NOTICE =
    "セーブファイル cntl.sv のゲーム年・月・週と所持金を表示、変更します。";
constexpr const char* BOX[] = {
    "※※※※※※※※※※メニュー※※※※※※※※※※",
    "※　　　　　　　　　　　　　　　　　　　　　　※",
    "※　　　　　　１：内　容　確　認　　　　　　　※",
    "※　　　　　　　　　　　　　　　　　　　　　　※",
    "※　　　　　　２：変　更　記　録　　　　　　　※",
    "※　　　　　　　　　　　　　　　　　　　　　　※",
    "※　　　　　　３：終　　　　　了　　　　　　　※",
    "※　　　　　　　　　　　　　　　　　　　　　　※",
    "※※※※※※※※※※※※※※※※※※※※※※※※",
};
constexpr const char* MENU_PROMPT = "どれにしますか（１－３）";

constexpr int16_t CHOICE_VIEW = 1;
constexpr int16_t CHOICE_CHANGE = 2;
constexpr int16_t CHOICE_QUIT = 3;

}  // namespace

void run_menu() {
  clear_screen();
  set_text_colour(COLOUR_TITLE);
  move_cursor(TITLE_COLUMN, TITLE_ROW);
  dos::con_printf("%s", TITLE);
  move_cursor(TITLE_COLUMN, NOTICE_ROW);
  dos::con_printf("%s", NOTICE);
  set_text_colour(COLOUR_BODY);
  int16_t row = BOX_FIRST_ROW;
  for (const char* line : BOX) {
    move_cursor(BOX_COLUMN, row++);
    dos::con_printf("%s", line);
  }
  // A refused key only rewrites the prompt; the box stays. Key '2' gives 2 and ends the loop,
  // while '7' or a letter asks again.
  do {
    move_cursor(PROMPT_COLUMN, PROMPT_ROW);
    dos::con_printf("%s", MENU_PROMPT);
    // The key read as a one-character number: only a digit gives anything but 0.
    char key_text[2] = {static_cast<char>(dos::wait_key()), '\0'};
    menu_choice = static_cast<int16_t>(std::atoi(key_text));
  } while (menu_choice < CHOICE_VIEW || menu_choice > CHOICE_QUIT);
}

void minueta_main() {
  set_display_mode(MODE_UTILITY);
  clear_display(0);
  set_text_cursor(CURSOR_HIDDEN);
  hide_key_line();
  // run_menu returns only with 1 to 3, so anything but view or change here means quit.
  do {
    run_menu();
    if (menu_choice == CHOICE_VIEW) view_action();
    if (menu_choice == CHOICE_CHANGE) change_action();
  } while (menu_choice == CHOICE_VIEW || menu_choice == CHOICE_CHANGE);
  // Undoes the setup, so that the user gets back a visible cursor, text mode and the key line.
  set_text_cursor(CURSOR_SHOWN);
  clear_display(0);
  set_display_mode(MODE_TEXT);
  show_key_line();
}
