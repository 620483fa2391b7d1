// The file helpers that are the same on every system, on top of common/file.h.

#include "common/file_util.h"

#include <algorithm>

namespace halvex {

uint64_t GetFileSizeByPath(const std::u16string& path) {
  uint64_t size = 0;
  return QueryFileSize(path, size) ? size : 0;
}

bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>& entries) {
  NativePath native;
  FolderLister lister;
  if (!ToNativePath(folder, native) || !lister.Open(native))
    return false;
  NativePath name;
  FolderLister::Kind kind;
  while (lister.Next(name, kind)) {
    entries.push_back({FromNativePath(name), kind == FolderLister::Kind::kFolder});
  }
  return true;
}

bool ReadFileToString(const std::u16string& path, size_t max_bytes, std::string& contents) {
  contents.clear();
  File file = OpenFile(path, FileMode::kRead);
  if (!file.IsValid())
    return false;
  char piece[4096];
  while (contents.size() < max_bytes) {
    int64_t count = file.Read(piece, std::min(sizeof(piece), max_bytes - contents.size()));
    if (count < 0)
      return false;
    if (count == 0)
      break;
    contents.append(piece, static_cast<size_t>(count));
  }
  return true;
}

bool CreateEmptyFile(const std::u16string& path) {
  return OpenFile(path, FileMode::kCreate).IsValid();
}

}  // namespace halvex
