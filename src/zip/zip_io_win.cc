#include "zip/zip_io.h"

#include <windows.h>

#include "common/strings.h"
#include "common/win_util.h"

namespace halvex {
namespace zip {

namespace {

HANDLE Checked(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

CivilTime ToCivil(const SYSTEMTIME& parts) {
  CivilTime civil;
  civil.year = parts.wYear;
  civil.month = parts.wMonth;
  civil.day = parts.wDay;
  civil.hour = parts.wHour;
  civil.minute = parts.wMinute;
  civil.second = parts.wSecond;
  return civil;
}

CivilTime UtcCivil(const FILETIME& time) {
  SYSTEMTIME parts;
  if (!FileTimeToSystemTime(&time, &parts))
    return CivilTime();
  return ToCivil(parts);
}

// Local time with the daylight-saving rule of that date, as Explorer shows it.
CivilTime LocalCivil(const FILETIME& time) {
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&time, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return CivilTime();
  return ToCivil(local);
}

}  // namespace

std::string EntryNameFromNative(const NativePath& relative) {
  return WideToUtf8(relative);
}

EntryTimes CurrentTimes() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  EntryTimes times;
  times.modified_local = LocalCivil(now);
  times.modified_utc = times.accessed_utc = times.created_utc = UtcCivil(now);
  return times;
}

bool DeleteArchiveFile(const NativePath& path) {
  return DeleteFileW(AsWide(path)) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

File CreateArchiveFile(const NativePath& path) {
  return File(Checked(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)));
}

PathKind GetPathKind(const NativePath& path, uint32_t& error) {
  DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError();
    return PathKind::kMissing;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder : PathKind::kFile;
}

bool OpenSourceFile(const NativePath& path, const File&, File& file, SourceInfo& info) {
  File source(Checked(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
  if (!source.IsValid())
    return false;
  BY_HANDLE_FILE_INFORMATION facts;
  if (!GetFileInformationByHandle(source.Get(), &facts) ||
      (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  info.dos_attributes = static_cast<uint8_t>(facts.dwFileAttributes &
                                             (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  info.executable = false;
  info.size = (static_cast<uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
  info.times.modified_local = LocalCivil(facts.ftLastWriteTime);
  info.times.modified_utc = UtcCivil(facts.ftLastWriteTime);
  info.times.accessed_utc = UtcCivil(facts.ftLastAccessTime);
  info.times.created_utc = UtcCivil(facts.ftCreationTime);
  file = std::move(source);
  return true;
}

bool MakeFolder(const NativePath& path) {
  return CreateDirectoryW(AsWide(path), nullptr) != FALSE;
}

bool RemoveNativeFile(const NativePath& path) {
  return DeleteFileW(AsWide(path)) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool IsExecutableFile(const NativePath&) {
  return false;
}

TargetKind InspectTarget(const NativePath& path) {
  DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return TargetKind::kMissing;
    // Something is there that we may not even look at; the replacement decides.
    return TargetKind::kFile;
  }
  // A folder, a link or junction (which would send the data elsewhere), a device, and a file
  // marked read-only, which its owner asked not to be changed.
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                        FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
  return (attributes & refused) ? TargetKind::kRefused : TargetKind::kFile;
}

File CreateTemporaryFile(const NativePath& path, bool) {
  File file(Checked(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file.IsValid() && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(AsWide(path))) {
    file = File(Checked(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)));
  }
  return file;
}

ReplaceResult ReplaceTarget(const NativePath& temporary, const NativePath& target, bool, File&) {
  if (ReplaceByRename(temporary, target))
    return ReplaceResult::kDone;
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:  // in use: a running program, or open without delete sharing
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ReplaceResult::kBusy;
    default:
      return ReplaceResult::kFailed;
  }
}

bool BusyTargetsMoveAside() {
  return true;
}

}  // namespace zip
}  // namespace halvex
