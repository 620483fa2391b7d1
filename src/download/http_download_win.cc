#include <io.h>

#include "common/win_util.h"
#include "download/http_download.h"

namespace halvex {

FILE* OpenDownloadFile(const std::u16string& path, bool append) {
  // A NUL inside the path would cut it short and name another file.
  if (path.empty() || path.find(u'\0') != std::u16string::npos)
    return nullptr;
  return _wfopen(AsWide(path), append ? L"ab+" : L"wb+");
}

bool EmptyOpenFile(FILE* file) {
  return fflush(file) == 0 && _chsize(_fileno(file), 0) == 0;
}

}  // namespace halvex
