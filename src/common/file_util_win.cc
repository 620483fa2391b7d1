#include "common/file_util.h"

#include <windows.h>

#include <shlobj.h>
#include <share.h>
#include <stdio.h>

#include "common/strings.h"
#include "common/win_util.h"

namespace halvex {

namespace {

// A path holding a NUL unit would be read by the API only up to it and so name another file.
bool HasNul(const std::u16string& path) {
  return path.find(u'\0') != std::u16string::npos;
}

}  // namespace

bool FileExists(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  // A shared-read open through the C runtime: fails for folders, for files without read
  // access and for files another process holds exclusively.
  FILE* file = _wfsopen(AsWide(path), L"rb", _SH_DENYNO);
  if (file == nullptr)
    return false;
  fclose(file);
  return true;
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

bool QueryFileSize(const std::u16string& path, uint64_t& size) {
  // The path is used as a search pattern: wildcards would match some other entry.
  if (path.empty() || HasNul(path) || path.find_first_of(u"*?") != std::u16string::npos)
    return false;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(AsWide(path), &data);
  if (find == INVALID_HANDLE_VALUE)
    return false;
  size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  FindClose(find);
  return true;
}

uint64_t GetFileSizeByPath(const std::u16string& path) {
  uint64_t size = 0;
  return QueryFileSize(path, size) ? size : 0;
}

bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>& entries) {
  if (folder.empty() || HasNul(folder))
    return false;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(AsWide(folder + u"\\*"), &data);
  if (find == INVALID_HANDLE_VALUE)
    return false;
  do {
    std::u16string name = FromWide(data.cFileName);
    if (name == u"." || name == u"..")
      continue;
    entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

FILE* OpenFile(const std::u16string& path, const char16_t* mode) {
  if (path.empty() || HasNul(path) || mode == nullptr)
    return nullptr;
  return _wfopen(AsWide(path), AsWide(mode));
}

int LastErrorCode() {
  return static_cast<int>(GetLastError());
}

bool CreateEmptyFile(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  FILE* file = _wfopen(AsWide(path), L"w+");
  if (file == nullptr)
    return false;
  fclose(file);
  return true;
}

}  // namespace halvex
