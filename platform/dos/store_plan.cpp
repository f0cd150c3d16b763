#include "platform/dos/store_plan.h"

#include <algorithm>
#include <cstring>

namespace dos {

namespace {

// A record's bytes are compared a block at a time: a store mostly changes a few of them, or
// none.
constexpr size_t COMPARED_BLOCK = 256;

// The first byte in [from, to) that the store changes, or `to`.
size_t first_change(const StorePlan& p, size_t from, size_t to) {
  const char* now = p.new_bytes.data();
  const char* was = p.old_bytes.data();
  size_t old_end = std::min(to, p.old_bytes.size());
  while (from < old_end &&
         same_block(now + from, was + from, std::min(COMPARED_BLOCK, old_end - from)))
    from += std::min(COMPARED_BLOCK, old_end - from);
  while (from < to && now[from] == p.old_byte(from)) ++from;
  return from;
}

// One past the last byte in [from, to) that the store changes, or `from`.
size_t last_change(const StorePlan& p, size_t from, size_t to) {
  while (to > from && to > p.old_bytes.size() && p.new_bytes[to - 1] == '\0') --to;
  const char* now = p.new_bytes.data();
  const char* was = p.old_bytes.data();
  while (to > from && to <= p.old_bytes.size()) {
    size_t block = std::min(COMPARED_BLOCK, to - from);
    if (!same_block(now + to - block, was + to - block, block)) break;
    to -= block;
  }
  while (to > from && p.new_bytes[to - 1] == p.old_byte(to - 1)) --to;
  return to;
}

// How far the writes reach: from the first byte of any to one past the last.
std::pair<size_t, size_t> written_span(const std::vector<Write>& writes) {
  bool any = false;
  size_t from = 0, to = 0;
  for (const Write& w : writes) {
    if (w.size == 0) continue;
    size_t start = static_cast<size_t>(w.offset), end = start + w.size;
    if (!any || start < from) from = start;
    if (!any || end > to) to = end;
    any = true;
  }
  return {from, to};
}

}  // namespace

// With no early exit the compiler vectorizes the loop, where a C library's memcmp may go byte
// by byte (musl's does), and a store compares the whole record several times.
bool same_block(const char* a, const char* b, size_t n) {
  uint64_t differ = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  for (; i < n; ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

bool holds(const std::string& now, const LoadSeen& seen) {
  if (seen.torn) return false;
  const std::string& was = seen.bytes;
  if (seen.to_end ? now.size() != was.size() : now.size() < was.size()) return false;
  return same_block(now.data(), was.data(), was.size());
}

size_t bytes_to_compare(size_t seen_size, const std::vector<Write>& writes) {
  return std::max(seen_size, written_span(writes).second) + 1;
}

StorePlan plan_store(std::string old_bytes, size_t asked, const std::vector<Write>& writes) {
  auto [from, to] = written_span(writes);
  StorePlan p;
  p.old_bytes = std::move(old_bytes);
  p.old_to_end = p.old_bytes.size() < asked;
  p.new_bytes = p.old_bytes.substr(0, to);
  p.new_bytes.resize(to, '\0');
  for (const Write& w : writes)
    p.new_bytes.replace(static_cast<size_t>(w.offset), w.size, w.data, w.size);
  p.from = first_change(p, from, to);
  p.to = last_change(p, p.from, to);
  return p;
}

bool reads_back(const StorePlan& p, size_t from, const std::string& back) {
  size_t to = p.written_to();
  if (back.compare(0, std::string::npos, p.new_bytes, from, to - from) == 0) return true;
  if (back.size() < to - from) return false;
  for (size_t i = from; i < to; ++i)
    if (back[i - from] != p.new_bytes[i] && p.changes(i)) return false;
  return true;
}

LoadSeen seen_after(const StorePlan& p) {
  LoadSeen after{p.new_bytes, p.old_to_end};
  if (p.old_bytes.size() > p.new_bytes.size())
    after.bytes += p.old_bytes.substr(p.new_bytes.size());
  return after;
}

void read_own(const StorePlan& p, const std::string& now, Own& own) {
  const size_t old_size = p.old_bytes.size();
  std::vector<bool> mine(now.size(), false);
  auto mark = [&](size_t i) {
    if (own.read) {
      mine[i] = i < own.bytes.size() && own.bytes[i] && now[i] == own.last[i];
    } else if (i < old_size) {
      mine[i] = p.changes(i) && now[i] == p.new_bytes[i];
    } else {
      mine[i] = i < p.new_bytes.size() && (now[i] == '\0' || now[i] == p.new_bytes[i]);
    }
  };
  // Only the changed bytes and the extension can be the store's, at the first read and so
  // at every later one.
  for (size_t i = p.from, end = std::min({p.to, old_size, now.size()}); i < end; ++i) mark(i);
  for (size_t i = old_size; i < now.size(); ++i) mark(i);
  own.read = true;
  own.last = now;
  own.bytes = std::move(mine);
}

Undo plan_undo(const StorePlan& p, const Extension& extension, const Own& own) {
  Undo undo;
  const std::string& now = own.last;
  const size_t old_size = p.old_bytes.size();
  auto still_written = [&](size_t at) { return at < now.size() && at < old_size && own.bytes[at]; };
  for (size_t i = p.from; i < p.to;) {
    if (!still_written(i)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < p.to && still_written(end)) ++end;
    undo.runs.emplace_back(i, end);
    i = end;
  }
  // The first undo finds the extension as far as the store's writes got; a later one at the
  // length the last left, or another program has changed it since.
  undo.length_as_left = extension.seen ? now.size() == extension.reaches || now.size() == old_size
                                       : now.size() >= old_size && now.size() <= extension.reaches;
  if (extension.may_remain && undo.length_as_left) {
    bool only_the_stores = true;
    for (size_t i = old_size; i < now.size() && only_the_stores; ++i)
      only_the_stores = own.bytes[i];
    undo.cut = only_the_stores;
  }
  return undo;
}

Remains judge_undo(const StorePlan& p, bool extension_counts, const Own& own) {
  Remains left;
  auto note = [&](size_t i) {
    if (left.from == left.to) left.from = i;
    left.to = i + 1;
  };
  const std::string& after = own.last;
  const size_t old_size = p.old_bytes.size();
  size_t changed_end = std::min({old_size, after.size(), p.to});
  for (size_t i = p.from; i < changed_end; ++i)
    if (own.bytes[i]) note(i);
  if (extension_counts)
    for (size_t i = old_size; i < after.size(); ++i)
      if (own.bytes[i]) note(i);
  size_t end = p.old_to_end ? std::max(after.size(), old_size) : old_size;
  left.as_it_was =
      end <= after.size() && end <= old_size && same_block(after.data(), p.old_bytes.data(), end);
  return left;
}

}  // namespace dos
