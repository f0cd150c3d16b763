// The least a piped session can cost that makes the system calls minueta makes: the screen's
// bytes (the file named first) written ready-made in as many writes, no formatting, no keys read
// one by one, no record decoded, no journal kept. It is linked as minueta is, so it pays what any
// program of this kind pays: the loader, and the first call of each C library function.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

char screen[1 << 16];
char record[5700], again[5700];

// As a frame is sent: the signals that would stop it half-way held off.
void send(const char* p, size_t n) {
  sigset_t quiet, old;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGPIPE);
  sigaddset(&quiet, SIGTSTP);
  sigprocmask(SIG_BLOCK, &quiet, &old);
  while (n > 0) {
    ssize_t w = write(1, p, n);
    if (w <= 0) break;
    p += w;
    n -= static_cast<size_t>(w);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The save found by a listing, as a DOS name is found in any case, then opened and locked.
int open_save() {
  char name[256] = "cntl.sv";
  if (DIR* d = opendir(".")) {
    while (dirent* e = readdir(d))
      if (strcasecmp(e->d_name, "cntl.sv") == 0) std::strcpy(name, e->d_name);
    closedir(d);
  }
  struct stat st;
  lstat(name, &st);
  int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  fstat(fd, &st);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  flock(fd, LOCK_EX | LOCK_NB);
  fstat(fd, &st);
  return fd;
}

// A load: the record's fields read one by one, as the utility reads them.
bool load() {
  static const int fields[][2] = {{0, 14},  {14, 2}, {16, 2},   {18, 2},
                                  {20, 31}, {51, 4}, {55, 5644}};
  int fd = open_save();
  bool whole = true;
  for (const auto& f : fields)
    whole = pread(fd, record + f[0], static_cast<size_t>(f[1]), f[0]) == f[1] && whole;
  close(fd);
  return whole;
}

// A store: signals held, the look for other programs that write the file, the file read again
// and compared with the load, written when it differs, and its end checked.
bool store() {
  int fd = open_save();
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      struct stat st;
      fstatat(dirfd(d), e->d_name, &st, 0);
    }
    closedir(d);
  }
  fcntl(fd, F_SETLEASE, F_WRLCK);
  fcntl(fd, F_SETLEASE, F_UNLCK);
  ssize_t n = pread(fd, again, sizeof again, 0);
  bool same = n > 0 && std::memcmp(again, record, static_cast<size_t>(n)) == 0;
  if (n > 0 && !same && pwrite(fd, record, static_cast<size_t>(n), 0) == n) fdatasync(fd);
  bool ends = n >= 0 && pread(fd, again, 1, n) == 0;
  close(fd);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ends;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int in = open(argv[1], O_RDONLY);
  ssize_t size = in < 0 ? -1 : read(in, screen, sizeof screen);
  if (size < 0) return 1;
  close(in);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
  isatty(1);
  isatty(0);
  // A session's frames: the menu, and one after each answer.
  constexpr int FRAMES = 9;
  size_t part = static_cast<size_t>(size) / FRAMES, at = 0;
  auto frame = [&](int k) {
    size_t n = k == FRAMES - 1 ? static_cast<size_t>(size) - at : part;
    send(screen + at, n);
    at += n;
  };
  frame(0);
  char keys[4096];
  if (read(0, keys, sizeof keys) < 0) return 1;
  frame(1);
  if (!load()) return 1;
  frame(2);
  frame(3);
  frame(4);
  if (!load()) return 1;
  frame(5);
  frame(6);
  record[14] ^= 1;  // the change the session makes, so that the store writes and syncs
  if (!store()) return 1;
  frame(7);
  frame(8);
  return 0;
}
