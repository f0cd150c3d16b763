// Whole piped sessions from any keyboard stream over any save file: the program ends, and the
// save changes only in its three fields (or grows by zeros and fields to 5699 bytes), and only
// after a Y or y.
//
// Input: one byte of flags (bit 0: no save file), two bytes of save size, the save, the keys.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/menu.h"
#include "platform/dos/system.h"
#include "platform/host/signals.h"
#include "save/record.h"
#include "tests/support/fields.h"

namespace {

struct Ended {};
[[noreturn]] void throw_end(int) { throw Ended{}; }

struct Scratch {
  std::string dir;
  int null_fd;
  Scratch() {
    char tmpl[] = "/tmp/minueta-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, 1);  // never a terminal: the sessions are piped
  }
  ~Scratch() {
    unlink(path("cntl.sv").c_str());
    unlink(path("keys").c_str());
    rmdir(dir.c_str());
  }
  std::string path(const char* name) const { return dir + "/" + name; }
};

std::string slurp(const std::string& path, bool& exists) {
  std::ifstream in(path, std::ios::binary);
  exists = static_cast<bool>(in);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void check(const std::string& before, bool had_file, const std::string& after, bool has_file,
           bool confirmed) {
  if (had_file && !has_file) std::abort();
  if (!confirmed) {
    if (after != (had_file ? before : std::string())) std::abort();
    return;
  }
  if (after.size() != before.size() &&
      !(before.size() < RECORD_SIZE && after.size() == RECORD_SIZE))
    std::abort();
  for (size_t i = 0; i < after.size(); ++i) {
    if (is_field(i)) continue;
    if (i < before.size() ? after[i] != before[i] : after[i] != '\0') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (size < 3) return 0;
  bool missing = data[0] & 1;
  size_t save_size = (data[1] | data[2] << 8) % 12000;
  size_t at = 3;
  if (save_size > size - at) save_size = size - at;
  std::string save(reinterpret_cast<const char*>(data + at), save_size);
  std::string keys(reinterpret_cast<const char*>(data + at + save_size), size - at - save_size);

  std::string save_path = scratch.path("cntl.sv"), keys_path = scratch.path("keys");
  unlink(save_path.c_str());
  if (!missing) spill(save_path, save);
  spill(keys_path, keys);
  int keys_fd = open(keys_path.c_str(), O_RDONLY);
  dup2(keys_fd, 0);
  close(keys_fd);

  dos::sys() = dos::System{};
  dos::sys().drive_b.path = scratch.dir;
  dos::sys().screen.out_fd = scratch.null_fd;
  dos::sys().on_end = throw_end;
  save_record = SaveRecord{};
  menu_choice = 0;
  char name[] = "minueta";
  char* argv[] = {name, nullptr};
  try {
    dos::run(1, argv, minueta_main);
  } catch (const Ended&) {
  }
  // What an aborted run leaves behind: its descriptors and the held signals.
  for (auto& [handle, file] : dos::sys().drive_b.open_files)
    if (file.fd >= 0) close(file.fd);
  sigset_t held = host::ending_signal_set();
  sigprocmask(SIG_UNBLOCK, &held, nullptr);

  bool has_file;
  std::string after = slurp(save_path, has_file);
  check(missing ? std::string() : save, !missing, after, has_file,
        keys.find_first_of("yY") != std::string::npos);
  return 0;
}
