#include <cstdio>

#include "common/log.h"

namespace halvex {

void WriteLogLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

}  // namespace halvex
