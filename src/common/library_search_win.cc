#include <windows.h>

#include <string>

#include "common/win_util.h"

namespace halvex {

LibrarySearch RestrictLibrarySearch() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr)
    return LibrarySearch::kUnchanged;
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto set_default = FindFunction<SetDefaultDllDirectoriesFn>(kernel32, "SetDefaultDllDirectories");
  if (set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32))
    return LibrarySearch::kSystemFolderOnly;
  // Windows XP SP1 to Vista (and 7 without KB2533623): at least take the current folder out.
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
  auto set_directory = FindFunction<SetDllDirectoryFn>(kernel32, "SetDllDirectoryW");
  if (set_directory != nullptr && set_directory(L""))
    return LibrarySearch::kNoCurrentFolder;
  return LibrarySearch::kUnchanged;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return nullptr;
  std::wstring path(folder, length);
  path += L'\\';
  path += name;
  // The full path alone decides; LOAD_WITH_ALTERED_SEARCH_PATH makes the library's own
  // dependencies come from its folder (the system folder) too, and exists on every version.
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace halvex
