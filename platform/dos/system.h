// The stand-in system's own state and entry, shared by the files of platform/dos.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/handle.h"
#include "platform/dos/stdin.h"
#include "platform/host/holders.h"
#include "platform/host/keys.h"
#include "platform/host/renderer.h"

namespace dos {

// More for the standard-input stream: a line typed on the console, or from a pipe what has come
// of its line, up to its LF at the latest.
void next_stdin_piece(std::string& piece);

// Standard output, and the console drawn from it when it is a terminal.
struct Screen {
  bool is_terminal = false;                  // stdout is a terminal: the console is drawn on it
  std::unique_ptr<pc98::Console> console;    // the text screen, only when drawn
  std::unique_ptr<host::Renderer> renderer;  // draws console on the terminal
  int host_rows = 25, host_cols = 80;        // the terminal's size, updated on resize
  int out_fd = 1;                            // standard output; tests send it elsewhere
  bool output_failed = false;                // nothing more is sent once a write has failed
  std::unique_ptr<char[]> piped_out;         // bytes for a piped stdout, sent before any wait
  size_t piped_used = 0;                     // how much of piped_out holds them
};

// Standard input: raw keys from a terminal or bytes from a pipe, and the stream that number
// questions read.
struct Keyboard {
  bool is_terminal = false;                // stdin is a terminal: raw keys through the decoder
  std::unique_ptr<host::KeyDecoder> keys;  // host key sequences to PC-98 keys
  int pending_key_byte = -1;               // second byte of a key half taken by wait_key
  std::string piped_in;                    // bytes read from a piped stdin, not yet used
  size_t piped_in_pos = 0;
  InputStream standard_input{next_stdin_piece};  // typed input not yet read by a question
};

// Drive B and the files open on it.
struct DriveB {
  std::string path = ".";  // the directory or image that stands for drive B
  bool is_image = false;   // a floppy image file, not a directory
  // The host's folders as drives; tests and the fuzzers put their own in.
  std::unique_ptr<Drive> (*open_folder)(const std::string& dir) = host::folder;
  // The drive made for drive B's folder, and for the one that holds its image.
  struct Folder {
    std::unique_ptr<Drive> drive;
    std::string dir;
  };
  Folder folder, image_folder;
  // A drive that tests and the fuzzer put around the folder, to fail or to watch its calls.
  Drive& (*around_folder)(Drive& folder) = nullptr;
  // The other processes that write a file; the fuzzer puts its own in.
  std::vector<host::Holder> (*writers_of)(const FileIdentity&) = host::writers_of;
  std::map<int, Handle> open_files;            // by DOS handle
  std::map<std::string, LoadSeen> loads_seen;  // by DOS path in lower case
  int next_handle = 5;                         // 0 to 4 are DOS's own
};

struct System {
  Screen screen;
  Keyboard keyboard;
  DriveB drive_b;
  void (*on_end)(int status) = nullptr;  // tests end a run by throwing instead of exiting
};

// Inline: the console driver asks for it at every write.
inline System& sys() {
  static System system;
  return system;
}

// Sends everything written so far to standard output or the terminal.
void present();
// A key from the keyboard, whole: one or two bytes. Handles resizes while it waits.
host::Key read_key();
// The next byte of a piped standard input; -1 at its end.
int piped_byte();
// What a piped standard input holds up to its next LF, that included, or up to the end of what
// has come, in place of what `piece` held; at least one byte, and none only at the end of input.
void piped_piece(std::string& piece);
// Console echo of line input: drawn on the screen, never part of a piped stdout.
void echo(const char* data, size_t size);
// The system's break: "^C", then the process ends; the terminal is given back.
[[noreturn]] void system_break();
// Ends the process: output flushed, terminal restored.
[[noreturn]] void end_process(int status);
// At start: whether the file at sys().drive_b.path is an image this program reads, read only.
// Empty, or why not.
std::string check_image();
// Ends the process when the host fails under it (the terminal's modes, standard output): the
// terminal given back, nothing more drawn, and one line on standard error saying what and why.
[[noreturn]] void end_on_host_error(const char* what, int error);

constexpr uint8_t KEY_BREAK = 0x03;  // Ctrl-C
constexpr int STATUS_BREAK = 130;
constexpr int STATUS_END_OF_INPUT = 1;
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_ABORT = 3;
constexpr int STATUS_HOST_ERROR = 4;

}  // namespace dos
