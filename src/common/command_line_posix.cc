#include "common/command_line.h"

#include "common/posix_util.h"
#include "common/strings.h"

namespace halvex {

std::vector<std::u16string> GetProcessArguments() {
  std::vector<std::u16string> args;
  std::string raw;
  if (!ReadSmallFile("/proc/self/cmdline", raw))
    return args;
  // Each argument ends in a NUL.
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos)
      end = raw.size();
    args.push_back(Utf8ToWide(raw.substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

}  // namespace halvex
