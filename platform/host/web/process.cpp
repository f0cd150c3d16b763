// The process in the page: its arguments come from the page, its standard handles are the
// page's terminal, and nothing from outside ends it but the page itself.
#include "platform/host/process.h"

#include <emscripten.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/messages.h"

// The language the page's words are in, which its switch chooses; else the browser's first
// language; none under Node, which replays the fuzz corpora.
// clang-format off
EM_JS(int, browser_asks_japanese, (), {
  if (Module.minueta && typeof Module.minueta.language == 'string') {
    return Module.minueta.language == 'ja' ? 1 : 0;
  }
  if (typeof navigator == 'undefined') return 0;
  var first = navigator.languages && navigator.languages[0] || navigator.language;
  return typeof first == 'string' && /^ja(-|$)/i.test(first) ? 1 : 0;
});
// clang-format on

namespace host {

std::string user_language() { return browser_asks_japanese() ? "ja" : "en"; }

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

HostError prepare_process() { return {}; }

bool is_terminal(int fd) { return fd >= 0 && fd <= 2; }

// Never the page's keyboard, which is a terminal; a replay under Node reads its keys here.
long read_input(int fd, char* buffer, size_t size) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

// The page's one thread runs the store to its end before it takes any event.
void hold_endings(bool) {}

// The page stays when the program ends, and says so itself.
bool window_closes_at_end() { return false; }
void wait_for_any_key() {}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace host
