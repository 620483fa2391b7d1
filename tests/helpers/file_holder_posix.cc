// `file_holder <file> <hold-ms> <holding-record> <released-record>`: takes an exclusive
// flock() on <file> (the way a Linux program says that a file must not change under it),
// writes <holding-record>, keeps the lock for <hold-ms> milliseconds (-1: until killed, at
// most ten minutes), then writes into <released-record> whether <file> still names the file
// it locked ("intact") or was replaced meanwhile ("replaced"), and lets go.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/strings.h"
#include "helpers/record_args.h"
#include "support/test_support.h"

int main() {
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (args.size() < 5)
    return 2;
  const std::string path = halvex::WideToUtf8(args[1]);
  const int hold_ms = std::atoi(halvex::WideToUtf8(args[2]).c_str());
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX) != 0)
    return 3;
  halvex::test::WriteRecord(args[3], {u"holding"});
  halvex::test::SleepMs(hold_ms < 0 ? 600 * 1000 : hold_ms);
  struct stat held = {};
  struct stat named = {};
  bool intact = fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  halvex::test::WriteRecord(args[4], {intact ? u"intact" : u"replaced"});
  close(fd);
  return 0;
}
