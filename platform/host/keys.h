// Turns the bytes a host terminal sends for key presses into PC-98 key codes: one key, one or
// two bytes (a function key is ESC and a letter, a Japanese character its CP932 bytes).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/host/charset.h"

namespace host {

struct Key {
  uint8_t size = 0;
  uint8_t bytes[2] = {0, 0};
  bool operator==(const Key&) const = default;
};

class KeyDecoder {
 public:
  // `charset` is what the terminal sends for characters beyond ASCII.
  explicit KeyDecoder(const std::string& charset = "UTF-8");
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Host bytes in, keys out; a sequence may be split at any byte.
  void feed(const char* data, size_t size);
  // True while a sequence is half read; only a lone Esc waits on a timeout.
  bool pending() const { return !held_.empty(); }
  // The wait for the rest ran out: a held ESC is the Esc key; a broken character is dropped.
  void timeout();

  bool empty() const { return keys_.empty(); }
  Key pop();

 private:
  void byte(uint8_t b);
  void finish_escape();
  void character_byte(uint8_t b);
  void push(std::initializer_list<uint8_t> bytes);

  std::string held_;  // bytes of an escape sequence or a character not yet complete
  std::deque<Key> keys_;
  Converter to_cp932_;
};

}  // namespace host
