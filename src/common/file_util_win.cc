#include "common/file_util.h"

#include <windows.h>

#include <shlobj.h>

#include "common/strings.h"
#include "common/win_util.h"

namespace halvex {

bool FileExists(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  // A shared open for reading: fails for folders, for files without read access and for files
  // another process holds exclusively.
  return OpenFile(path, FileMode::kRead).IsValid();
}

bool CreateFolder(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  std::u16string copy = path;
  ReplaceAll(copy, u"/", u"\\");
  int result = SHCreateDirectoryExW(nullptr, AsWide(copy), nullptr);
  if (result == ERROR_SUCCESS)
    return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS && result != ERROR_ALREADY_EXISTS &&
      result != ERROR_FILE_EXISTS)
    return false;
  // "Already exists" is also the answer when a file holds the name; only a folder will do.
  DWORD attributes = GetFileAttributesW(AsWide(copy));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  return DeleteFileW(AsWide(path)) != FALSE;
}

bool RemoveEmptyFolder(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  return RemoveDirectoryW(AsWide(path)) != FALSE;
}

bool QueryFileSize(const std::u16string& path, uint64_t& size) {
  // The path is used as a search pattern: wildcards would match some other entry.
  if (path.empty() || HasNul(path) || path.find_first_of(u"*?") != std::u16string::npos)
    return false;
  WIN32_FIND_DATAW data;
  ScopedFind find(FindFirstFileW(AsWide(path), &data));
  if (!find.IsValid())
    return false;
  size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

}  // namespace halvex
