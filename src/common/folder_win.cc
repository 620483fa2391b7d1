#include "common/folder.h"

#include <windows.h>

#include "common/win_util.h"

namespace halvex {

namespace {

// Reading the folder's listing is what makes the handle count for sharing: a handle that only
// reads attributes would not keep anyone from renaming the folder.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Without FILE_SHARE_DELETE nobody may rename or delete the folder while it is held.
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool IsPlainName(const NativePath& name) {
  return !name.empty() && name != u"." && name != u".." &&
         name.find_first_of(u"/\\") == NativePath::npos;
}

DWORD AttributesOf(const NativePath& path) {
  return GetFileAttributesW(AsWide(path));
}

bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

struct Folder::State {
  ScopedHandle handle;
  NativePath path;
  // The parent stays held too: a level below a held one cannot be moved elsewhere, and the
  // names below it keep leading where they led when they were checked.
  std::shared_ptr<State> parent;
};

Folder Folder::OpenNative(const NativePath& path) {
  auto state = std::make_shared<State>();
  NativePath native = path;
  while (native.size() > 3 && (native.back() == u'\\' || native.back() == u'/'))
    native.pop_back();
  state->handle.Reset(CreateFileW(AsWide(native), kFolderAccess, kFolderSharing, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!state->handle.IsValid() || !GetFileInformationByHandle(state->handle.Get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Folder();
  state->path = native;
  return Folder(std::move(state));
}

const NativePath& Folder::path() const {
  static const NativePath kNone;
  return state_ ? state_->path : kNone;
}

NativeHandle Folder::handle() const {
  return state_ ? state_->handle.Get() : nullptr;
}

Folder Folder::Child(const NativePath& name) const {
  if (!state_ || !IsPlainName(name))
    return Folder();
  auto state = std::make_shared<State>();
  state->path = JoinNative(state_->path, name);
  // The level is opened as itself: a junction or link is not followed but seen as one.
  state->handle.Reset(
      CreateFileW(AsWide(state->path), kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!state->handle.IsValid() || !GetFileInformationByHandle(state->handle.Get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Folder();
  // The name's own attributes as well, now that the held handle keeps it from being swapped:
  // Wine shows a host link to a folder as a reparse point there but not through the handle.
  DWORD attributes = AttributesOf(state->path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Folder();
  state->parent = state_;
  return Folder(std::move(state));
}

bool Folder::MakeChild(const NativePath& name) const {
  return state_ && IsPlainName(name) &&
         CreateDirectoryW(AsWide(JoinNative(state_->path, name)), nullptr) != FALSE;
}

EntryKind Folder::Inspect(const NativePath& name, uint32_t* permissions) const {
  if (permissions != nullptr)
    *permissions = 0;
  if (!state_ || !IsPlainName(name))
    return EntryKind::kOther;
  // The attributes of a link are its own, with the reparse-point bit.
  DWORD attributes = AttributesOf(JoinNative(state_->path, name));
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return IsMissingError(GetLastError()) ? EntryKind::kMissing : EntryKind::kOther;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return EntryKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE)
    return EntryKind::kOther;
  return EntryKind::kFile;
}

File Folder::OpenForReading(const NativePath& name) const {
  if (!state_ || !IsPlainName(name))
    return File();
  HANDLE handle =
      CreateFileW(AsWide(JoinNative(state_->path, name)), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  File file(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.IsValid() || !GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return File();
  return file;
}

File Folder::CreateNew(const NativePath& name, uint32_t) const {
  if (!state_ || !IsPlainName(name))
    return File();
  // CREATE_NEW fails on any name that exists; opening the reparse point itself makes sure a
  // dangling link is not resolved into a file created where it points.
  HANDLE handle =
      CreateFileW(AsWide(JoinNative(state_->path, name)), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return File(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool Folder::Remove(const NativePath& name) const {
  if (!state_ || !IsPlainName(name))
    return false;
  const NativePath path = JoinNative(state_->path, name);
  DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return IsMissingError(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A junction or a link to a folder is removed as the folder entry it is; its target stays.
    // A real folder is never removed here.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return false;
    return RemoveDirectoryW(AsWide(path)) != FALSE || IsMissingError(GetLastError());
  }
  return DeleteFileW(AsWide(path)) != FALSE || IsMissingError(GetLastError());
}

bool Folder::RemoveEmptyFolder(const NativePath& name) const {
  if (!state_ || !IsPlainName(name))
    return false;
  const NativePath path = JoinNative(state_->path, name);
  DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  return RemoveDirectoryW(AsWide(path)) != FALSE;
}

bool Folder::Rename(const NativePath& from,
                    const Folder& to_folder,
                    const NativePath& to,
                    bool replace) const {
  if (!state_ || !to_folder.state_ || !IsPlainName(from) || !IsPlainName(to))
    return false;
  // Renames act on the names themselves: a link at either name is moved or replaced, not
  // followed.
  return MoveFileExW(AsWide(JoinNative(state_->path, from)),
                     AsWide(JoinNative(to_folder.state_->path, to)),
                     replace ? MOVEFILE_REPLACE_EXISTING : 0) != FALSE;
}

bool Folder::List(std::vector<Entry>& entries) const {
  if (!state_)
    return false;
  WIN32_FIND_DATAW data;
  ScopedFind find(FindFirstFileW(AsWide(state_->path + u"\\*"), &data));
  if (!find.IsValid())
    return false;
  do {
    NativePath name = FromWide(data.cFileName);
    if (name == u"." || name == u"..")
      continue;
    const DWORD attributes = data.dwFileAttributes;
    EntryKind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::kLink
                     : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::kFolder
                     : (attributes & FILE_ATTRIBUTE_DEVICE)      ? EntryKind::kOther
                                                                 : EntryKind::kFile;
    entries.push_back({std::move(name), kind});
  } while (FindNextFileW(find.Get(), &data));
  return true;
}

}  // namespace halvex
