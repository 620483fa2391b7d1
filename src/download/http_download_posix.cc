#include <unistd.h>

#include "common/strings.h"
#include "download/http_download.h"

namespace halvex {

FILE* OpenDownloadFile(const std::u16string& path, bool append) {
  // A NUL inside the UTF-16 path would cut it short and name another file.
  if (path.empty() || path.find(u'\0') != std::u16string::npos)
    return nullptr;
  std::u16string native = path;
  ReplaceAll(native, u"\\", u"/");
  // Not inherited by the programs the updater starts later ("e": close on exec).
  return fopen(WideToUtf8(native).c_str(), append ? "ab+e" : "wb+e");
}

bool EmptyOpenFile(FILE* file) {
  return fflush(file) == 0 && ftruncate(fileno(file), 0) == 0;
}

}  // namespace halvex
