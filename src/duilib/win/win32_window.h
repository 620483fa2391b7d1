#pragma once

// The Win32 window backend: each framework window is a real HWND of a class registered per
// window class name, whose class procedure hands every message to the window's delegate.
// Subclassing (the drop shadow) is user32's own GWLP_WNDPROC slot, so whatever another object
// puts in front of our procedure sees every message first and passes it on to us.
//
// Windows does the rest the way it does for every program: WM_NCHITTEST answered with
// HTCAPTION or a border code makes DefWindowProcW move or size the window, Alt+F4 and the
// system menu arrive as WM_SYSCOMMAND/SC_CLOSE, invalidation coalesces into WM_PAINT.
//
// Painting is double-buffered: BeginPaint hands out a GDI+ canvas over an offscreen 32-bit DIB
// section of the client area; EndPaint copies the damaged part to the window in one BitBlt.
//
// Threads: a window is created, served and destroyed on the UI thread (user32's rule too).

#include <windows.h>

#include <memory>
#include <optional>

#include "duilib/win/gdi_object.h"
#include "duilib/win/gdiplus_canvas.h"
#include "duilib/window_backend.h"

namespace DuiLib {

// The offscreen picture of a window's client area: a top-down 32-bit DIB section selected into
// a memory DC. Its pixels have the Image layout (premultiplied ARGB, little-endian BGRA bytes),
// so the GDI+ canvas draws into them directly and BitBlt copies them to the window.
class BackBuffer {
 public:
  BackBuffer() = default;
  ~BackBuffer();
  BackBuffer(const BackBuffer&) = delete;
  BackBuffer& operator=(const BackBuffer&) = delete;

  // Makes the buffer |width| x |height|; keeps the old one (and its pixels) when the size is the
  // same. False when GDI refuses; the buffer is then empty.
  bool Resize(int width, int height);
  void Reset();

  HDC GetDc() const { return dc_.Get(); }
  uint32_t* GetPixels() const { return pixels_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

 private:
  // Declared in this order so that the bitmap is selected out of the DC, then the DC goes,
  // then the bitmap.
  ScopedBitmap bitmap_;
  ScopedMemoryDc dc_;
  std::optional<ScopedSelectObject> selection_;
  uint32_t* pixels_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

class Win32Window : public NativeWindow {
 public:
  explicit Win32Window(NativeWindowDelegate* delegate);
  ~Win32Window() override;

  bool Create(const NativeWindowParams& params) override;
  WindowHandle GetHandle() const override;
  intptr_t DefaultProc(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void Show(int show_command) override;
  bool IsVisible() const override;
  bool IsZoomed() const override;
  UiRect GetWindowRect() const override;
  void SetWindowRect(const UiRect& rect) override;
  UiRect GetClientRect() const override;
  UiPoint ScreenToClient(UiPoint screen_point) const override;
  UiPoint ClientToScreen(UiPoint client_point) const override;
  UiRect GetWorkArea() const override;
  int GetDpi() const override;
  void SetTitle(const std::u16string& title) override;
  void SetIcon(int resource_id) override;
  void SetRoundCorner(int width, int height) override;
  void SetMinimumSize(UiSize size) override { min_size_ = size; }
  void Invalidate(const UiRect* client_rect) override;
  Canvas* BeginPaint(UiRect* dirty) override;
  void EndPaint() override;
  void SetCapture(bool capture) override;
  void StartSystemMoveResize(int hit_code, UiPoint screen_point) override;
  void Destroy() override;

  // The class procedure of every framework window.
  static LRESULT CALLBACK ClassWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void ApplyRoundCorner();
  // Forgets the window: what belongs to it is released, the delegate is no longer called.
  void Detach();

  NativeWindowDelegate* delegate_;
  HWND hwnd_ = nullptr;
  // Shared with the frames of OnMessage still running, which must not touch this object once
  // a delivered message led to its deletion.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  UiSize round_corner_;
  UiSize min_size_;  // the skin's mininfo, answered on WM_GETMINMAXINFO
  ScopedIcon big_icon_;
  ScopedIcon small_icon_;

  BackBuffer back_buffer_;
  // Draws into back_buffer_ (declared after it, so it goes first); kept from paint to paint.
  std::unique_ptr<GdiplusCanvas> paint_canvas_;
  PAINTSTRUCT paint_ = {};
  bool painting_ = false;
  UiRect paint_rect_;
};

class Win32Backend : public WindowBackend {
 public:
  // Starts GDI+, so that it runs before the first window paints.
  Win32Backend();

  const char* GetName() const override { return "win32"; }
  std::unique_ptr<NativeWindow> NewWindow(NativeWindowDelegate* delegate) override;
  // GetMessageW / TranslateMessage / DispatchMessageW until WM_QUIT; returns its wParam.
  int RunMessageLoop() override;
  // Ends GDI+.
  void Shutdown() override;
};

}  // namespace DuiLib
