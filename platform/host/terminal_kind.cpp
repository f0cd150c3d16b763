#include "platform/host/terminal_kind.h"

#include <cstring>

#include "platform/host/messages.h"

namespace host {

namespace {

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

TerminalKind terminal_kind_of(const char* term) {
  TerminalKind kind;
  if (term == nullptr || *term == '\0') {
    kind.no_screen = N_("TERM is not set");
  } else if (std::strcmp(term, "dumb") == 0) {
    kind.no_screen = N_("TERM is dumb");
  }
  // Most terminals fill erased cells with the background in force, whatever their terminfo
  // entry says; GNU screen does not unless told to, and then its name says bce (screen-bce,
  // screen-256color-bce). Blanks drawn where erasing would have done are right too, only longer.
  bool screen = term != nullptr && (std::strcmp(term, "screen") == 0 ||
                                    starts_with(term, "screen-") || starts_with(term, "screen."));
  if (screen && std::strstr(term, "bce") == nullptr) kind.erase_fills_background = false;
  return kind;
}

}  // namespace host
