#pragma once

// Move-only owners of GDI and user32 picture handles (bitmaps, regions, fonts, memory DCs,
// icons), each released with the call its kind needs, and the selection of an object into a
// DC for a scope. Windows only; every Win32 file of the framework and its extensions takes its
// handles from here, so no handle is released twice or by the wrong call.

#include <windows.h>

namespace DuiLib {

// How each kind of handle is released.
struct GdiObjectTraits {
  static void Free(HGDIOBJ object) { DeleteObject(object); }
};
struct MemoryDcTraits {
  static void Free(HDC dc) { DeleteDC(dc); }
};
struct IconTraits {
  static void Free(HICON icon) { DestroyIcon(icon); }
};

// Owns one handle (null: none) and releases it with Traits::Free.
template <typename Handle, typename Traits>
class ScopedGdi {
 public:
  ScopedGdi() = default;
  explicit ScopedGdi(Handle handle) : handle_(handle) {}
  ~ScopedGdi() { Reset(); }
  ScopedGdi(ScopedGdi&& other) noexcept : handle_(other.Release()) {}
  ScopedGdi& operator=(ScopedGdi&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  ScopedGdi(const ScopedGdi&) = delete;
  ScopedGdi& operator=(const ScopedGdi&) = delete;

  Handle Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives the handle up without releasing it (to a call that takes ownership).
  Handle Release() {
    Handle handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Releases the handle owned so far (unless it is |handle| itself) and owns |handle|.
  void Reset(Handle handle = nullptr) {
    if (handle_ != nullptr && handle_ != handle)
      Traits::Free(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = nullptr;
};

using ScopedBitmap = ScopedGdi<HBITMAP, GdiObjectTraits>;
using ScopedRegion = ScopedGdi<HRGN, GdiObjectTraits>;
using ScopedFont = ScopedGdi<HFONT, GdiObjectTraits>;
using ScopedMemoryDc = ScopedGdi<HDC, MemoryDcTraits>;
using ScopedIcon = ScopedGdi<HICON, IconTraits>;

// Selects |object| into |dc| for its own lifetime and puts the previous object back, so that
// the object can be released afterwards (GDI refuses to delete a selected object).
class ScopedSelectObject {
 public:
  ScopedSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  ~ScopedSelectObject() {
    if (previous_ != nullptr && previous_ != HGDI_ERROR)
      SelectObject(dc_, previous_);
  }
  ScopedSelectObject(const ScopedSelectObject&) = delete;
  ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace DuiLib
