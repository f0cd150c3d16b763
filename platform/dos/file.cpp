// DOS's file calls on drive B: each handle by its number, until its close.
#include <string>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/dos/handle.h"
#include "platform/dos/system.h"

namespace dos {

namespace {

Handle* handle_of(int handle) {
  auto found = sys().drive_b.open_files.find(handle);
  return found == sys().drive_b.open_files.end() ? nullptr : &found->second;
}

}  // namespace

int file_open(const char* dos_path) {
  int handle = sys().drive_b.next_handle++;
  sys().drive_b.open_files.emplace(std::piecewise_construct, std::forward_as_tuple(handle),
                                   std::forward_as_tuple(dos_path));
  return handle;
}

int file_read(int handle, void* buffer, unsigned size) {
  Handle* h = handle_of(handle);
  return h == nullptr ? -1 : h->read(buffer, size);
}

int file_write(int handle, const void* buffer, unsigned size) {
  Handle* h = handle_of(handle);
  return h == nullptr ? -1 : h->write(buffer, size);
}

void file_close(int handle) {
  Handle* h = handle_of(handle);
  if (h == nullptr) return;
  h->close();
  // The handle goes here: what its load saw is kept, not copied.
  sys().drive_b.loads_seen[h->seen_key()] = h->seen_at_close();
  sys().drive_b.open_files.erase(handle);
}

}  // namespace dos
