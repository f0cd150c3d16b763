// The standard-input stream that number questions read: one typed line at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dos {

// Holds only the piece of input being read, so a line of any length takes no more memory than
// its longest piece.
class InputStream {
 public:
  // `next_piece` replaces the bytes of its argument with more input: a typed line, or a part of
  // a piped line that ends at its LF at the latest; nothing at the end of input. One buffer is
  // used over and over, so a long line costs no memory on its way through.
  explicit InputStream(std::function<void(std::string&)> next_piece)
      : next_piece_(std::move(next_piece)) {}

  int peek();  // the next byte, taking a new piece when this one is used up; -1 at the end
  void get() { ++pos_; }
  void drop_rest_of_line();
  std::string unread() const { return buf_.substr(pos_); }

 private:
  std::function<void(std::string&)> next_piece_;
  std::string buf_;
  size_t pos_ = 0;
  bool line_open_ = false;  // the piece held ends before its line does
  bool ended_ = false;
};

enum class Scan { number, not_a_number, end_of_input };

// One unsigned decimal number of at most `width` characters, sign included (0: any length), as
// the C library reads "%u": white space skipped, an amount too large for 32 bits read as the
// largest. A minus before a number other than zero reads as the largest too; a minus zero is 0.
// What follows stays in the stream; text that is not a number is dropped to the end of its
// line. Digits are taken as they come, so a line of any length is read in one pass.
Scan scan_unsigned(InputStream& in, int width, uint32_t& value);

// The console's line input on a terminal keyboard: echo, Backspace, at most 127 bytes. A tab is
// kept as it is and echoed as blanks to the next multiple of 8 columns; another control
// character is kept too and echoed as ^ and a letter. Backspace takes back any of them whole.
std::string read_console_line();

}  // namespace dos
