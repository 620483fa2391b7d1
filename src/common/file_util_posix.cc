#include "common/file_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/posix_util.h"
#include "common/strings.h"

namespace halvex {

namespace {

// The native form of a path: UTF-8 with '\' turned into '/', since callers may join with
// either separator.
std::string NativePath(const std::u16string& path) {
  std::u16string copy = path;
  ReplaceAll(copy, u"\\", u"/");
  return WideToUtf8(copy);
}

// A path whose UTF-16 form holds a NUL would be cut short by the conversion and name some
// other file; such a path names nothing.
bool HasNul(const std::u16string& path) {
  return path.find(u'\0') != std::u16string::npos;
}

}  // namespace

bool FileExists(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  ScopedFd fd(open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsValid())
    return false;
  // Opening a folder for reading succeeds on Linux; it is not a file.
  struct stat st;
  return fstat(fd.Get(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  std::string native = NativePath(path);
  // Walk the path and create each level; an existing level is fine as long as it is a folder.
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = native.find('/', pos + 1);
    std::string level = native.substr(0, pos);
    if (level.empty() || level == "/")
      continue;
    if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST)
      return false;
  }
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  std::string native = NativePath(path);
  struct stat st;
  // unlink() would not remove a folder either, but check so a folder never counts as a file.
  if (lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return false;
  return unlink(native.c_str()) == 0;
}

bool QueryFileSize(const std::u16string& path, uint64_t& size) {
  if (path.empty() || HasNul(path))
    return false;
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) != 0)
    return false;
  size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

uint64_t GetFileSizeByPath(const std::u16string& path) {
  uint64_t size = 0;
  return QueryFileSize(path, size) ? size : 0;
}

bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>& entries) {
  if (folder.empty() || HasNul(folder))
    return false;
  std::string native = NativePath(folder);
  DIR* dir = opendir(native.c_str());
  if (dir == nullptr)
    return false;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st;
    // A link to a folder is not walked into: it could lead anywhere.
    bool is_folder = lstat((native + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({Utf8ToWide(name), is_folder});
  }
  closedir(dir);
  return true;
}

FILE* OpenFile(const std::u16string& path, const char16_t* mode) {
  if (path.empty() || HasNul(path) || mode == nullptr)
    return nullptr;
  // Close-on-exec, so programs we start do not inherit the stream.
  return fopen(NativePath(path).c_str(), (WideToUtf8(mode) + "e").c_str());
}

int LastErrorCode() {
  return errno;
}

bool CreateEmptyFile(const std::u16string& path) {
  if (path.empty() || HasNul(path))
    return false;
  ScopedFd fd(open(NativePath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                   0666));
  return fd.IsValid();
}

}  // namespace halvex
