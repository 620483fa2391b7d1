#include "common/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_util.h"
#include "common/posix_util.h"
#include "common/strings.h"

namespace halvex {

namespace {

// Far beyond what a process's command line (the longest /proc entry we read) can hold.
constexpr size_t kLongestProcEntry = 64 << 20;

}  // namespace

std::string PrivateScratchFolder() {
  return EnsurePrivateFolder("/tmp/halvex-" + std::to_string(getuid()));
}

std::string EnsurePrivateFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::string();
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return std::string();
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
    return std::string();
  return folder;
}

std::string EnsureOwnerOnlyFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::string();
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 022) != 0)
    return std::string();
  // A fresh folder got 0700 less the umask; group and others may not even look inside.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
    return std::string();
  return folder;
}

bool ReadSmallFile(const std::string& path, std::string& contents) {
  // /proc entries report a size of 0, so this reads until the end, as far as a /proc entry
  // can reach.
  return ReadFileToString(Utf8ToWide(path), kLongestProcEntry, contents);
}

std::u16string GetModulePath() {
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0)
    return std::u16string();
  std::u16string path = Utf8ToWide(std::string(buffer, static_cast<size_t>(n)));
  if (path.size() > kMaxPathUnits)
    return std::u16string();
  return path;
}

std::u16string GetTempFolder() {
  std::string folder;
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] != '\0')
    folder = tmpdir;
  else
    folder = PrivateScratchFolder();
  if (folder.empty())
    return std::u16string();
  if (folder.back() != '/')
    folder.push_back('/');
  std::u16string wide = Utf8ToWide(folder);
  if (wide.size() > kMaxPathUnits)
    return std::u16string();
  return wide;
}


bool IsElevated() {
  return geteuid() == 0;
}

std::u16string GetPackageFolder() {
  if (!IsElevated())
    return GetTempFolder();
  std::string folder = EnsureOwnerOnlyFolder("/var/tmp/halvex-0");
  if (folder.empty())
    return std::u16string();
  return Utf8ToWide(folder + "/");
}

}  // namespace halvex
