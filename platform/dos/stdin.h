// The standard-input stream that number questions read: one typed line at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dos {

class InputStream {
 public:
  // `next_line` gives one more line, its end included; empty at the end of input.
  explicit InputStream(std::function<std::string()> next_line) : next_line_(std::move(next_line)) {}

  int peek();  // the next byte, taking a new line when the buffer is empty; -1 at the end
  void get() { ++pos_; }
  void drop_rest_of_line();
  std::string unread() const { return buf_.substr(pos_); }

 private:
  std::function<std::string()> next_line_;
  std::string buf_;
  size_t pos_ = 0;
  bool ended_ = false;
};

enum class Scan { number, not_a_number, end_of_input };

// One unsigned decimal number of at most `width` characters, sign included (0: any length), as
// the C library reads "%u": white space skipped, a minus negating in 32 bits, an amount too
// large for 32 bits read as the largest. What follows stays in the stream; text that is not a
// number is dropped to the end of its line.
Scan scan_unsigned(InputStream& in, int width, uint32_t& value);

// The console's line input on a terminal keyboard: echo, Backspace, at most 127 bytes.
std::string read_console_line();

}  // namespace dos
