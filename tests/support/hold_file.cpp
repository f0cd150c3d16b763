// hold_file PATH read|write|write-only|read-then-write: another POSIX program that holds a file
// open as an emulator holds its disk image, with a plain open and no lock, until its standard
// input ends ("read-then-write": open twice, for reading first). Says "held" on standard output
// once it holds the file; nothing is written to the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  bool twice = std::strcmp(argv[2], "read-then-write") == 0;
  int flags = std::strcmp(argv[2], "read") == 0             ? O_RDONLY
              : std::strcmp(argv[2], "write") == 0 || twice ? O_RDWR
                                                            : O_WRONLY;
  int reader = twice ? open(argv[1], O_RDONLY) : 0;
  int fd = open(argv[1], flags);
  if (fd < 0 || reader < 0) {
    std::perror("hold_file: open");
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  close(fd);
  return 0;
}
