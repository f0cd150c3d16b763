// The few MS-DOS and PC-98 services the utility calls, provided on the host below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dos {

// Formatted output to standard output (handle 1), through the console driver.
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One key from the keyboard, unechoed (function 08h): 0 to 255. Ctrl-C is the break.
int wait_key();

// Formatted input from the standard-input stream: one unsigned decimal number of at most
// `width` characters (0: no limit). 1 when a number was read, 0 when the text is not a number,
// in which case the rest of its line is dropped.
int scan_u16(int width, uint16_t* value);
int scan_u32(uint32_t* value);

// File handles on DOS paths ("b:name"): open for reading and writing, created only when
// missing (functions 3Dh and 3Ch). A call that fails goes to the system's disk-error prompt,
// whose Retry runs every call on the handle again from the open, and whose Abort ends the
// process: the utility never sees a failure. A store that fails part-way is put back first.
int file_open(const char* path);
int file_read(int handle, void* buffer, unsigned size);  // bytes read: fewer at the end
int file_write(int handle, const void* buffer, unsigned size);
void file_close(int handle);

// How --find reads a save: how many of the file's first bytes the utility takes, and the words
// for what they hold (fewer of them for a short file).
struct SaveReader {
  size_t size = 0;
  std::string (*summary)(const char* bytes, size_t size) = nullptr;
};

// The process entry: host options (--find among them), the two modes, then the utility; the
// exit status.
int run(int argc, char** argv, void (*utility)(), const SaveReader& reader = {});

}  // namespace dos

// The PC-98 text screen as the display library's services reach it.
namespace crt {

void reset();  // a display mode: blank screen, cursor home and shown
void clear();  // blank every cell in white, cursor home
void set_attribute(uint8_t attr);
void set_cursor(bool shown);  // the cursor also goes to the top-left corner

}  // namespace crt
