// Any bytes from a host terminal in any charset it may use, cut anywhere and with timeouts
// anywhere: no crash, every key is one or two bytes, and however the bytes are cut the keys
// are the same. Where the bytes are plain text in the charset, the keys are its CP932 bytes.
//
// Input: one byte of settings (bits 0 to 2: the charset; bits 3 to 7: how the second feed
// cuts), one byte with the number of timeouts, two bytes for where each comes, the host bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/host/charset.h"
#include "platform/host/keys.h"

namespace {

constexpr size_t MAX_TIMEOUTS = 8;
constexpr uint8_t ESC = 0x1B, DEL = 0x7F;

// The charsets a terminal may be in, as the locale's codeset leads to them.
const std::vector<std::string>& charsets() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> found;
    for (const char* codeset : {"UTF-8", "EUC-JP", "SHIFT_JIS", "CP932", "EUC-JISX0213",
                                "SHIFT_JISX0213", "ANSI_X3.4-1968", "ISO-8859-1"}) {
      std::string charset = host::charset_for(codeset);
      bool seen = false;
      for (const std::string& c : found) seen = seen || c == charset;
      if (!seen) found.push_back(charset);
    }
    return found;
  }();
  return all;
}

struct Decoded {
  std::string keys;  // each key as its size, then its bytes
  bool pending = false;
  bool operator==(const Decoded&) const = default;
};

// Feeds the bytes in pieces of `piece` (0: as large as the timeouts allow), with a timeout at
// each of `timeouts` while a sequence is half read, as the key wait has it.
Decoded decode(const std::string& charset, const std::string& host,
               const std::set<size_t>& timeouts, size_t piece) {
  host::KeyDecoder decoder(charset);
  Decoded out;
  auto drain = [&] {
    while (!decoder.empty()) {
      host::Key k = decoder.pop();
      if (k.size != 1 && k.size != 2) std::abort();
      out.keys += static_cast<char>(k.size);
      out.keys.append(reinterpret_cast<const char*>(k.bytes), k.size);
    }
  };
  size_t at = 0;
  while (at <= host.size()) {
    if (timeouts.count(at) && decoder.pending()) decoder.timeout();
    drain();
    if (at == host.size()) break;
    auto next = timeouts.upper_bound(at);
    size_t end = next == timeouts.end() ? host.size() : *next;
    if (piece != 0 && at + piece < end) end = at + piece;
    decoder.feed(host.data() + at, end - at);
    at = end;
  }
  drain();
  out.pending = decoder.pending();
  return out;
}

// Text that converts whole, with no key that the decoder maps: what it must give, or false.
bool plain_text(const std::string& charset, const std::string& host, std::string& cp932) {
  for (char ch : host) {
    auto b = static_cast<uint8_t>(ch);
    // ESC and DEL are keys of their own; the JIS charsets' own 0x5C and 0x7E are not ASCII's.
    if (b < 0x20 || b == ESC || b == DEL || ((b == 0x5C || b == 0x7E) && charset != "UTF-8"))
      return false;
  }
  host::Converter to_cp932("CP932", charset.c_str());
  return to_cp932.convert(host, cp932) == host::Converter::Result::done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string& charset = charsets()[(data[0] & 7) % charsets().size()];
  size_t piece = (data[0] >> 3) + 1;
  size_t count = data[1] % (MAX_TIMEOUTS + 1);
  size_t at = 2;
  if (size < at + 2 * count) return 0;
  std::string host(reinterpret_cast<const char*>(data + at + 2 * count), size - at - 2 * count);
  std::set<size_t> timeouts;
  for (size_t i = 0; i < count; ++i, at += 2)
    timeouts.insert((data[at] | data[at + 1] << 8) % (host.size() + 1));

  Decoded bytewise = decode(charset, host, timeouts, 1);
  if (decode(charset, host, timeouts, 0) != bytewise) std::abort();
  if (decode(charset, host, timeouts, piece) != bytewise) std::abort();

  std::string cp932;
  if (timeouts.empty() && plain_text(charset, host, cp932)) {
    std::string typed;
    for (size_t i = 0; i < bytewise.keys.size(); i += 1 + bytewise.keys[i])
      typed.append(bytewise.keys, i + 1, static_cast<size_t>(bytewise.keys[i]));
    if (typed != cp932 || bytewise.pending) std::abort();
  }
  return 0;
}
