#pragma once

// Windows-only glue between our UTF-16 strings and the wide Win32 API, and scoped owners of
// kernel handles. Include only from *_win.cc files.

#include <windows.h>

#include <string>

namespace halvex {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");

inline const wchar_t* AsWide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline const wchar_t* AsWide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
inline std::u16string FromWide(const wchar_t* text) {
  return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

// The function |name| of |module| as a pointer of its own type, or null when |module| is null or
// lacks it. For functions looked up at run time because some supported systems lack them (the
// launcher still runs on Windows XP), or because their library is loaded only when needed.
template <typename Function>
Function FindFunction(HMODULE module, const char* name) {
  return module != nullptr
             ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
             : nullptr;
}
template <typename Function>
void FindFunction(HMODULE module, const char* name, Function& function) {
  function = FindFunction<Function>(module, name);
}

// How RestrictLibrarySearch could narrow the search for libraries loaded by a bare name.
enum class LibrarySearch {
  kSystemFolderOnly,  // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
  kNoCurrentFolder,   // only SetDllDirectoryW(L""): the current folder is out of the search
  kUnchanged,         // neither function exists
};

// Called first thing by each program: from then on a library that the program, or a system
// library on its behalf, loads by a bare name comes from the system folder only, never from
// the program's own folder, the current folder or PATH, where another user or a download may
// have put a file of that name. Both functions are looked up at run time: the launcher must
// still load on systems that lack them (Windows XP has neither, or only SetDllDirectoryW).
LibrarySearch RestrictLibrarySearch();

// Loads a library of the system (psapi.dll) by its full path in the system folder; null when
// it cannot. Bare names are never handed to LoadLibrary.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Owns a kernel HANDLE (process, snapshot, mutex, mapping). Null and INVALID_HANDLE_VALUE both
// mean "nothing owned".
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void Reset(HANDLE handle = nullptr) {
    if (IsValid())
      CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Owns a FindFirstFileW search handle.
class ScopedFind {
 public:
  ScopedFind() = default;
  explicit ScopedFind(HANDLE find) : find_(find) {}
  ~ScopedFind() { Reset(INVALID_HANDLE_VALUE); }
  ScopedFind(const ScopedFind&) = delete;
  ScopedFind& operator=(const ScopedFind&) = delete;

  bool IsValid() const { return find_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return find_; }
  void Reset(HANDLE find) {
    if (IsValid())
      FindClose(find_);
    find_ = find;
  }

 private:
  HANDLE find_ = INVALID_HANDLE_VALUE;
};

}  // namespace halvex
