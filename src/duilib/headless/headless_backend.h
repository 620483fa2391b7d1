#pragma once

// The headless backend: the framework's windows without a screen. Windows live on a virtual
// screen of a fixed size, paint into their back buffer on WM_PAINT as on a real screen, take
// input that tests (or tools) inject, and render into a PNG on request. Used by the tests and
// whenever no display can be opened. UI thread only.

#include <memory>
#include <string>

#include "duilib/native_window_posix.h"
#include "duilib/window_backend.h"

namespace DuiLib {

class HeadlessWindow : public PosixNativeWindow {
 public:
  HeadlessWindow(NativeWindowDelegate* delegate, UiRect screen, int dpi = 96);
  ~HeadlessWindow() override { DestroyQuietly(); }

  UiRect GetWorkArea() const override { return screen_; }
  int GetDpi() const override { return dpi_; }

  // Paints what is pending now (as the loop would) and returns the client area's pixels.
  const Image& Render();
  // Render() written to a PNG file; false when that fails.
  bool RenderToPng(const std::u16string& path);

  // Mouse input as a user would give it, in client coordinates: a press goes through
  // WM_NCHITTEST first (so a caption press moves the window), like a real screen's.
  void InjectPress(UiPoint client_point);
  void InjectRelease(UiPoint client_point);
  void InjectMove(UiPoint client_point);
  // A key pressed or released, as a keyboard with that virtual key would give it (the
  // characters a press types come as WM_CHAR after its WM_KEYDOWN).
  void InjectKey(int virtual_key,
                 bool down,
                 KeyModifiers modifiers = {},
                 const std::u16string& text = std::u16string());
  // The window manager's close button.
  void InjectCloseRequest();

  // The HeadlessWindow behind a framework window; null for any other backend's.
  static HeadlessWindow* From(NativeWindow* window);

 protected:
  WindowHandle CreatePlatformWindow(const NativeWindowParams& params, const UiRect& rect) override;
  void DestroyPlatformWindow() override {}
  void ShowPlatformWindow(bool /*show*/) override {}
  void MovePlatformWindow(const UiRect& /*rect*/) override {}

 private:
  UiRect screen_;
  int dpi_;
};

class HeadlessBackend : public WindowBackend {
 public:
  // |screen| is the virtual screen windows are centred on; |dpi| the DPI its windows report
  // (a window then lays itself out at that scale, as on a real screen of that DPI).
  explicit HeadlessBackend(UiRect screen = {0, 0, 1280, 1024}, int dpi = 96)
      : screen_(screen), dpi_(dpi) {}

  const char* GetName() const override { return "headless"; }
  std::unique_ptr<NativeWindow> NewWindow(NativeWindowDelegate* delegate) override;
  int RunMessageLoop() override;

 private:
  UiRect screen_;
  int dpi_;
};

}  // namespace DuiLib
