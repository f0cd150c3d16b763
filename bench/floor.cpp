// The floor a session is measured against: a trivial program that reads the same 5699 bytes
// from the save and writes them back; with --sync it also waits for them to reach the disk, as
// a store must.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  static char record[5699];
  int fd = open("cntl.sv", O_RDWR);
  if (fd < 0) return 1;
  ssize_t n = read(fd, record, sizeof record);
  if (n < 0 || pwrite(fd, record, static_cast<size_t>(n), 0) != n) return 1;
  if (argc > 1 && std::strcmp(argv[1], "--sync") == 0 && fdatasync(fd) != 0) return 1;
  return close(fd) == 0 ? 0 : 1;
}
