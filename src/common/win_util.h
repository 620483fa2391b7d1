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
