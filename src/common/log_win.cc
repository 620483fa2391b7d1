#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

#include "common/log.h"

namespace halvex {

void WriteLogLine(const std::string& line) {
  // UTF-8 bytes as they are: the ANSI conversion of a wide print would turn every character
  // outside the code page into '?'. Binary mode keeps "\r\n" from becoming "\r\r\n".
  static std::once_flag binary;
  std::call_once(binary, [] { _setmode(_fileno(stdout), _O_BINARY); });
  std::string bytes = line + "\r\n";
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

}  // namespace halvex
