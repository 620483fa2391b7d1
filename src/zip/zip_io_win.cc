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
  // Opened as itself: a link planted at the name is seen and refused rather than followed.
  File file(Checked(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  BY_HANDLE_FILE_INFORMATION facts;
  if (file.IsValid() && (!GetFileInformationByHandle(file.Get(), &facts) ||
                         (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)))
    return File();
  return file;
}

uint32_t MissingPathError() {
  return ERROR_FILE_NOT_FOUND;
}

uint32_t NotAFolderError() {
  return ERROR_DIRECTORY;
}

bool OpenSourceFile(const Folder& folder,
                    const NativePath& name,
                    const File&,
                    File& file,
                    SourceInfo& info) {
  // The reparse point itself is opened, and refused below: a link is never read through.
  File source(Checked(CreateFileW(
      AsWide(JoinNative(folder.path(), name)), GENERIC_READ, FILE_SHARE_READ, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!source.IsValid())
    return false;
  BY_HANDLE_FILE_INFORMATION facts;
  if (!GetFileInformationByHandle(source.Get(), &facts) ||
      (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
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

TargetKind InspectTarget(const Folder& folder, const NativePath& name) {
  DWORD attributes = GetFileAttributesW(AsWide(JoinNative(folder.path(), name)));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return TargetKind::kMissing;
    // Something is there that we may not even look at; the replacement decides.
    return TargetKind::kFile;
  }
  // A link or junction is replaced as the name it is; what it points to is never written.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return TargetKind::kLink;
  // A folder, a device, and a file marked read-only, which its owner asked not to be changed.
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
  if (!(attributes & refused))
    return TargetKind::kFile;
  // What opening any of them for writing is told.
  SetLastError(ERROR_ACCESS_DENIED);
  return TargetKind::kRefused;
}

namespace {

// Folder::CreateNew, for reading too (a writable mapping needs it).
File CreateNewReadWrite(const Folder& folder, const NativePath& name) {
  HANDLE handle = CreateFileW(AsWide(JoinNative(folder.path(), name)),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return File(Checked(handle));
}

}  // namespace

File CreateTemporaryFile(const Folder& folder,
                         const NativePath& name,
                         uint32_t permissions,
                         bool mappable) {
  auto create = [&] {
    return mappable ? CreateNewReadWrite(folder, name) : folder.CreateNew(name, permissions);
  };
  File file = create();
  if (!file.IsValid() && GetLastError() == ERROR_FILE_EXISTS && folder.Remove(name))
    file = create();
  return file;
}

bool FileView::MapForReading(const File& file) {
  LARGE_INTEGER size;
  if (!file.IsValid() || !GetFileSizeEx(file.Get(), &size))
    return false;
  return Map(file, static_cast<uint64_t>(size.QuadPart), false);
}

bool FileView::MapForWriting(const File& file, uint64_t size) {
  // Setting the end allocates the file's room on NTFS: a full disk fails here, not while
  // the view is written.
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!file.IsValid() || size > static_cast<uint64_t>(INT64_MAX) ||
      !SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get()))
    return false;
  return Map(file, size, true);
}

bool FileView::Map(const File& file, uint64_t size, bool writable) {
  Unmap();
  if (size > SIZE_MAX) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (size == 0)
    return true;
  HANDLE mapping = CreateFileMappingW(file.Get(), nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                      static_cast<DWORD>(size >> 32), static_cast<DWORD>(size),
                                      nullptr);
  if (mapping == nullptr)
    return false;
  void* address = MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0,
                                static_cast<SIZE_T>(size));
  if (address == nullptr) {
    DWORD error = GetLastError();
    CloseHandle(mapping);
    SetLastError(error);
    return false;
  }
  mapping_ = mapping;
  address_ = static_cast<unsigned char*>(address);
  size_ = size;
  return true;
}

void FileView::Release(uint64_t offset, uint64_t size) {
  if (address_ == nullptr || offset >= size_)
    return;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uint64_t page = system.dwPageSize;
  uint64_t end = size_ - offset < size ? size_ : offset + size;
  uint64_t first = (offset + page - 1) / page * page;
  uint64_t last = end == size_ ? end : end / page * page;
  if (last <= first)
    return;
  // Unlocking pages that were never locked takes them out of the working set (and fails with
  // ERROR_NOT_LOCKED, which is the point here): a view's pages go to the standby or modified
  // list, their data kept.
  const DWORD error = GetLastError();
  VirtualUnlock(address_ + first, static_cast<SIZE_T>(last - first));
  SetLastError(error);
}

void FileView::Unmap() {
  if (address_ != nullptr)
    UnmapViewOfFile(address_);
  if (mapping_ != nullptr)
    CloseHandle(mapping_);
  address_ = nullptr;
  mapping_ = nullptr;
  size_ = 0;
}

ReplaceResult ReplaceTarget(const Folder& folder,
                            const NativePath& temporary,
                            const NativePath& target,
                            TargetKind kind,
                            File&) {
  // A link goes first, as the name it is (a junction cannot be replaced by a file in one
  // step); what it pointed to stays untouched.
  if (kind == TargetKind::kLink && !folder.Remove(target))
    return ReplaceResult::kFailed;
  if (folder.Rename(temporary, folder, target, true))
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
