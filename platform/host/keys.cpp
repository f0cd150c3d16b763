#include "platform/host/keys.h"

#include <cstdlib>

namespace host {

namespace {
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t PC98_BACKSPACE = 0x08;
constexpr uint8_t PC98_UP = 0x0B, PC98_DOWN = 0x0A, PC98_RIGHT = 0x0C, PC98_LEFT = 0x08;
constexpr uint8_t PC98_DELETE = 0x7F;
// The letter after ESC that each of the PC-98's function keys F1 to F10 sends.
constexpr char FUNCTION_KEY_LETTERS[] = "STUVWEJPQZ";
constexpr size_t MAX_SEQUENCE = 16;  // longer host sequences are junk, dropped whole
constexpr size_t MAX_CHARACTER = 4;  // no charset takes more bytes for one character

// xterm's numbers for F1 to F10 in ESC [ n ~.
int function_key_from_tilde(int n) {
  static const int numbers[10] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};
  for (int i = 0; i < 10; ++i)
    if (numbers[i] == n) return i;
  return -1;
}
}  // namespace

KeyDecoder::KeyDecoder(const std::string& charset) : to_cp932_("CP932", charset.c_str()) {}

void KeyDecoder::push(std::initializer_list<uint8_t> bytes) {
  Key k;
  for (uint8_t b : bytes) k.bytes[k.size++] = b;
  keys_.push_back(k);
}

Key KeyDecoder::pop() {
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::feed(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) byte(static_cast<uint8_t>(data[i]));
}

void KeyDecoder::timeout() {
  if (!held_.empty() && static_cast<uint8_t>(held_[0]) == ESC && held_.size() == 1) push({ESC});
  held_.clear();
}

void KeyDecoder::byte(uint8_t b) {
  if (!held_.empty() && static_cast<uint8_t>(held_[0]) == ESC) {
    if (held_.size() == 1 && b != '[' && b != 'O') {
      // Esc, then an ordinary key.
      held_.clear();
      push({ESC});
      byte(b);
      return;
    }
    held_ += static_cast<char>(b);
    bool final = held_.size() > 2 && (held_[1] == 'O' || (b >= 0x40 && b <= 0x7E));
    if (final) {
      finish_escape();
    } else if (held_.size() > MAX_SEQUENCE || b < 0x20) {
      held_.clear();
    }
    return;
  }
  if (!held_.empty() || b >= 0x80) return character_byte(b);
  if (b == ESC) {
    held_ = static_cast<char>(b);
  } else if (b == 0x7F) {
    push({PC98_BACKSPACE});  // most terminals send DEL for Backspace
  } else if (b < 0x80) {
    push({b});
  }
}

void KeyDecoder::finish_escape() {
  std::string seq = held_;
  held_.clear();
  char final = seq.back();
  if (seq[1] == 'O' || seq.find_first_not_of("0123456789;", 2) == seq.size() - 1) {
    switch (final) {
      case 'A':
        return push({PC98_UP});
      case 'B':
        return push({PC98_DOWN});
      case 'C':
        return push({PC98_RIGHT});
      case 'D':
        return push({PC98_LEFT});
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
        return push({ESC, static_cast<uint8_t>(FUNCTION_KEY_LETTERS[final - 'P'])});
      case 'M':
        if (seq[1] == 'O') return push({'\r'});  // keypad Enter
        return;
      case '~': {
        int n = std::atoi(seq.c_str() + 2);
        if (n == 3) return push({PC98_DELETE});
        int f = function_key_from_tilde(n);
        if (f >= 0) push({ESC, static_cast<uint8_t>(FUNCTION_KEY_LETTERS[f])});
        return;
      }
    }
  }
  // Any other host sequence means nothing on the PC-98 and is swallowed whole.
}

// A character beyond ASCII, one byte at a time, until the terminal's charset has a whole one.
void KeyDecoder::character_byte(uint8_t b) {
  held_ += static_cast<char>(b);
  std::string cp932;
  switch (to_cp932_.convert(held_, cp932)) {
    case Converter::Result::incomplete:
      if (held_.size() < MAX_CHARACTER) return;
      break;
    case Converter::Result::done:
      if (cp932.size() == 1) push({static_cast<uint8_t>(cp932[0])});
      if (cp932.size() == 2) push({static_cast<uint8_t>(cp932[0]), static_cast<uint8_t>(cp932[1])});
      break;  // a character CP932 lacks types nothing
    case Converter::Result::invalid:
      if (held_.size() > 1) {
        // A broken character: drop it and take the byte afresh.
        held_.clear();
        if (b < 0x80) return byte(b);
        return character_byte(b);
      }
      break;
  }
  held_.clear();
}

}  // namespace host
