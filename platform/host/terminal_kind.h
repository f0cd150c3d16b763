// What a terminal's name (TERM) tells of it, for the screen and the renderer.
#pragma once

namespace host {

struct TerminalKind {
  // Why the screen cannot be drawn there, or null: a terminal that cannot move its cursor.
  const char* no_screen = nullptr;
  // Erased cells take the background in force (bce); where they do not, the black is drawn.
  bool erase_fills_background = true;
};

// From the value of TERM, null when unset.
TerminalKind terminal_kind_of(const char* term);

}  // namespace host
