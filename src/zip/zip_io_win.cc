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

NativePath ToNativePath(const std::u16string& path) {
  return path;
}

NativePath JoinNative(const NativePath& folder, const NativePath& name) {
  return folder + u"\\" + name;
}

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

int64_t File::Read(void* buffer, size_t size) {
  DWORD done = 0;
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &done, nullptr))
    return -1;
  return done;
}

size_t File::Write(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t total = 0;
  while (total < size) {
    DWORD done = 0;
    if (!WriteFile(handle_, bytes + total, static_cast<DWORD>(size - total), &done, nullptr) ||
        done == 0) {
      total += done;
      break;
    }
    total += done;
  }
  return total;
}

bool File::Seek(uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN) != FALSE;
}

bool File::Truncate(uint64_t size) {
  return Seek(size) && SetEndOfFile(handle_) != FALSE;
}

bool File::GetSize(uint64_t& size) const {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle_, &length))
    return false;
  size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

bool File::Close() {
  if (handle_ == kInvalid)
    return true;
  HANDLE handle = handle_;
  handle_ = kInvalid;
  return CloseHandle(handle) != FALSE;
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

struct FolderLister::State {
  ~State() {
    if (find != INVALID_HANDLE_VALUE)
      FindClose(find);
  }
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data;
  bool have_data = false;
};

FolderLister::FolderLister() = default;
FolderLister::~FolderLister() = default;
FolderLister::FolderLister(FolderLister&&) noexcept = default;
FolderLister& FolderLister::operator=(FolderLister&&) noexcept = default;

bool FolderLister::Open(const NativePath& folder) {
  state_ = std::make_unique<State>();
  std::u16string pattern = folder + u"\\*";
  state_->find = FindFirstFileW(AsWide(pattern), &state_->data);
  state_->have_data = state_->find != INVALID_HANDLE_VALUE;
  return state_->have_data;
}

bool FolderLister::Next(NativePath& name, Kind& kind) {
  if (!state_)
    return false;
  while (state_->have_data) {
    name = FromWide(state_->data.cFileName);
    bool folder = (state_->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    state_->have_data = FindNextFileW(state_->find, &state_->data) != FALSE;
    if (name == u"." || name == u"..")
      continue;
    kind = folder ? Kind::kFolder : Kind::kFile;
    return true;
  }
  return false;
}

File CreateOutputFile(const std::u16string& path, bool) {
  // What _wfopen(path, L"wb+") does: read and write, shared, created or emptied.
  return File(Checked(CreateFileW(AsWide(path), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)));
}

void RemoveOutputFile(const std::u16string& path) {
  DeleteFileW(AsWide(path));
}

File OpenFileForReading(const std::u16string& path) {
  return File(Checked(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

}  // namespace zip
}  // namespace halvex
