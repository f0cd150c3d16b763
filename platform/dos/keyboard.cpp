#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/system.h"
#include "platform/host/messages.h"
#include "platform/host/process.h"
#include "platform/host/terminal.h"

namespace dos {

namespace {
constexpr int ESC_TIMEOUT_MS = 50;  // a lone Esc is told from a sequence by the pause after it
constexpr size_t READ_CHUNK = 4096;

// What the signal handlers asked for while the program waited: after a stop, raw mode and the
// alternate screen again; after a stop or a resize, the whole screen drawn afresh.
void act_on(const host::Events& events) {
  System& s = sys();
  if (host::HostError e = events.continued ? host::resume_terminal() : host::HostError{})
    end_on_host_error(N_("cannot put the terminal into raw mode again"), e.error);
  if ((events.resized || events.continued) && s.screen.console) {
    host::window_size(1, s.screen.host_rows, s.screen.host_cols);
    s.screen.renderer->invalidate();
    present();
  }
}

// Waits for host bytes on a terminal keyboard, acting on the host's events meanwhile.
void fill_from_terminal() {
  System& s = sys();
  while (s.keyboard.keys->empty()) {
    std::string bytes;
    host::Events events;
    switch (host::wait_keyboard(s.keyboard.keys->pending() ? ESC_TIMEOUT_MS : -1, bytes, events)) {
      case host::KeyboardWait::keys:
        s.keyboard.keys->feed(bytes.data(), bytes.size());
        break;
      case host::KeyboardWait::events:
        act_on(events);
        break;
      case host::KeyboardWait::timeout:
        s.keyboard.keys->timeout();
        break;
      case host::KeyboardWait::ended:
        end_process(STATUS_END_OF_INPUT);  // the terminal went away
    }
  }
}

// A piped stdin with the screen on a terminal: the screen is kept drawn while the pipe is silent.
void wait_for_piped_input() {
  host::Events events;
  while (sys().screen.console && !host::wait_piped_input(events)) act_on(events);
}

// Reads more of a piped stdin once what was read is used up; false at its end. Everything
// written so far goes out first: a script may wait for a question before it answers.
bool fill_piped() {
  present();
  wait_for_piped_input();
  System& s = sys();
  s.keyboard.piped_in.resize(READ_CHUNK);
  long got = host::read_input(0, s.keyboard.piped_in.data(), READ_CHUNK);
  // An error is not the end of the input: the keys a script meant to send never came.
  if (got < 0) end_on_host_error(N_("cannot read standard input"), errno);
  s.keyboard.piped_in.resize(got > 0 ? static_cast<size_t>(got) : 0);
  s.keyboard.piped_in_pos = 0;
  return got > 0;
}

constexpr uint8_t QUIT_KEY = '3';

// While the window is too small for the screen only a notice shows: nothing can be seen to act on.
bool screen_hidden() {
  System& s = sys();
  return s.screen.console && (s.screen.host_rows < host::Renderer::MIN_ROWS ||
                              s.screen.host_cols < host::Renderer::MIN_COLUMNS);
}

// A piped keyboard that has ended will give no more keys: the process ends.
uint8_t piped_key() {
  int b = piped_byte();
  if (b < 0) end_process(STATUS_END_OF_INPUT);
  return static_cast<uint8_t>(b);
}

}  // namespace

int piped_byte() {
  System& s = sys();
  if (s.keyboard.piped_in_pos == s.keyboard.piped_in.size() && !fill_piped()) return -1;
  return static_cast<uint8_t>(s.keyboard.piped_in[s.keyboard.piped_in_pos++]);
}

void piped_piece(std::string& piece) {
  System& s = sys();
  piece.clear();
  if (s.keyboard.piped_in_pos == s.keyboard.piped_in.size() && !fill_piped()) return;
  size_t from = s.keyboard.piped_in_pos;
  size_t lf = s.keyboard.piped_in.find('\n', from);
  s.keyboard.piped_in_pos = lf == std::string::npos ? s.keyboard.piped_in.size() : lf + 1;
  piece.assign(s.keyboard.piped_in, from, s.keyboard.piped_in_pos - from);
}

host::Key read_key() {
  System& s = sys();
  host::Key k;
  if (s.keyboard.pending_key_byte >= 0) {
    present();
    k.size = 1;
    k.bytes[0] = static_cast<uint8_t>(s.keyboard.pending_key_byte);
    s.keyboard.pending_key_byte = -1;
    return k;
  }
  for (;;) {
    present();
    if (!s.keyboard.is_terminal) {
      k.size = 1;
      k.bytes[0] = piped_key();
      return k;
    }
    fill_from_terminal();
    k = s.keyboard.keys->pop();
    // A key typed blind is not taken, but the break still ends the program, and 3 quits as
    // the menu's 3 does, which the notice offers: nothing of the save is read or written.
    if (!screen_hidden() || k.bytes[0] == KEY_BREAK) return k;
    if (k.size == 1 && k.bytes[0] == QUIT_KEY) end_process(0);
    echo("\a", 1);
  }
}

int wait_key() {
  host::Key k = read_key();
  if (k.size == 2)
    sys().keyboard.pending_key_byte = k.bytes[1];  // the next wait gets the second byte
  if (k.bytes[0] == KEY_BREAK) system_break();
  return k.bytes[0];
}

void system_break() {
  con_printf("^C\r\n");
  end_process(STATUS_BREAK);
}

}  // namespace dos
