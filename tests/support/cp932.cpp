#include "tests/support/cp932.h"

#include <iconv.h>

#include <stdexcept>

namespace {
std::string convert(const char* to, const char* from, std::string_view text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("cannot open iconv");
  std::string in(text), out(text.size() * 4 + 4, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inleft = in.size(), outleft = out.size();
  size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("cannot convert test text");
  out.resize(out.size() - outleft);
  return out;
}
}  // namespace

std::string cp932(std::string_view utf8) { return convert("CP932", "UTF-8", utf8); }
std::string utf8_from_cp932(std::string_view text) { return convert("UTF-8", "CP932", text); }
