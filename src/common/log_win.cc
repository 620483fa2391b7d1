#include <windows.h>

#include <cstdio>

#include "common/log.h"
#include "common/strings.h"
#include "common/win_util.h"

namespace halvex {

void WriteLogLine(const std::string& line) {
  // Standard output is in text mode, where "\n" goes out as "\r\n".
  wprintf(L"%ls\n", AsWide(Utf8ToWide(line)));
  fflush(stdout);
}

}  // namespace halvex
