// A stand-in client for the launcher benchmark: writes the monotonic clock's reading (ns) at
// the start of main into the file named by HALVEX_BENCH_STAMP, and ends.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = std::getenv("HALVEX_BENCH_STAMP");
  if (path == nullptr)
    return 2;
  char text[32];
  int length = std::snprintf(text, sizeof(text), "%lld",
                             static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return 3;
  bool written = write(fd, text, static_cast<size_t>(length)) == length;
  close(fd);
  return written ? 0 : 4;
}
