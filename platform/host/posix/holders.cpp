/*
 * Puts the processes that the system's search finds writing a file in pid order, and gives that
 * search its printable names.
 */
#include "platform/host/holders.h"

#include <algorithm>

#include "platform/host/posix/holders_search.h"

namespace host {

std::string printable_name(const char* name, size_t size) {
  std::string shown(name, size);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\0')) shown.pop_back();
  // A byte from 0x80 up becomes '?' either way: negative where char is signed, above 0x7e where
  // not.
  for (char& c : shown)
    if (c < 0x20 || c > 0x7e) c = '?';
  return shown;
}

std::vector<Holder> writers_of(const FileIdentity& file) {
  std::vector<Holder> found =
      processes_writing(static_cast<dev_t>(file.device), static_cast<ino_t>(file.file));
  std::sort(found.begin(), found.end(),
            [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
  return found;
}

std::vector<Holder> sharers_of(const std::string&) { return {}; }

}  // namespace host
