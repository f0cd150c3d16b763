// What a conversion answers, host::Converter's or iconv's called directly, for comparing the two
// code by code.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "platform/host/charset.h"

using Result = host::Converter::Result;

struct Answer {
  Result result;
  std::string out;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  os << (a.result == Result::done         ? "done"
         : a.result == Result::incomplete ? "incomplete"
                                          : "invalid");
  for (unsigned char c : a.out) os << ' ' << std::hex << unsigned(c) << std::dec;
  return os;
}

// iconv itself, one conversion at a time from its initial state.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  Answer convert(std::string in) const {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[64];
    char* inp = in.data();
    size_t inleft = in.size();
    char* outp = buffer;
    size_t outleft = sizeof buffer;
    size_t r = iconv(cd_, &inp, &inleft, &outp, &outleft);
    Answer a{Result::done, std::string(buffer, outp)};
    if (r == static_cast<size_t>(-1))
      a.result = errno == EINVAL ? Result::incomplete : Result::invalid;
    return a;
  }

 private:
  iconv_t cd_;
};
