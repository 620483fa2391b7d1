#include "common/file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/posix_util.h"

namespace halvex {

bool FileExists(const std::u16string& path) {
  NativePath native;
  if (!ToNativePath(path, native))
    return false;
  // Non-blocking, so a FIFO at the name cannot hang the caller.
  ScopedFd fd(open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsValid())
    return false;
  // Opening a folder for reading succeeds on Linux; it is not a file.
  struct stat st;
  return fstat(fd.Get(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::u16string& path) {
  NativePath native;
  if (!ToNativePath(path, native))
    return false;
  // Walk the path and create each level; an existing level is fine as long as it is a folder.
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = native.find('/', pos + 1);
    std::string level = native.substr(0, pos);
    if (level.empty() || level == "/")
      continue;
    if (mkdir(level.c_str(), kFolderPermissions) == 0) {
      // mkdir applies the umask; a level made here gets exactly the folders' permissions.
      ScopedFd made(open(level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (made.IsValid())
        fchmod(made.Get(), kFolderPermissions);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::u16string& path) {
  NativePath native;
  if (!ToNativePath(path, native))
    return false;
  struct stat st;
  // unlink() would not remove a folder either, but check so a folder never counts as a file.
  if (lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return false;
  return unlink(native.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::u16string& path) {
  NativePath native;
  return ToNativePath(path, native) && rmdir(native.c_str()) == 0;
}

bool QueryFileSize(const std::u16string& path, uint64_t& size) {
  NativePath native;
  struct stat st;
  if (!ToNativePath(path, native) || stat(native.c_str(), &st) != 0)
    return false;
  size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace halvex
