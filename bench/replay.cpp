// What the first screen on a terminal is set against: a trivial program that writes the bytes
// of minueta's first frame (the file named) to the terminal in one write, and then waits.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char frame[1 << 16];
  int fd = argc > 1 ? open(argv[1], O_RDONLY) : -1;
  if (fd < 0) return 1;
  ssize_t n = read(fd, frame, sizeof frame);
  if (n <= 0 || write(1, frame, static_cast<size_t>(n)) != n) return 1;
  for (;;) pause();
}
