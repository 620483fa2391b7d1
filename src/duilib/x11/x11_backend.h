#pragma once

// The X11 backend (Xlib): undecorated top-level windows (Motif hints) with UTF-8 titles
// (_NET_WM_NAME), painted from the shared offscreen buffer in one copy per WM_PAINT, and a
// message loop that waits on the display connection and the message layer's wake descriptor
// together, so timers and worker posts keep flowing while the window is idle.
//
// Events become the framework's messages: Expose → WM_PAINT, ConfigureNotify → WM_MOVE /
// WM_SIZE, mapping → WM_SHOWWINDOW, button 1 → WM_NCHITTEST then WM_LBUTTONDOWN (or, for
// HTCAPTION and the border codes, _NET_WM_MOVERESIZE when a window manager runs and a move or
// resize of our own when none does), motion → WM_MOUSEMOVE, the window manager's
// WM_DELETE_WINDOW → WM_SYSCOMMAND/SC_CLOSE.
//
// Another process's window (the first copy of a program, which a second one hands over to) is
// raised through the same connection and the same window-manager check (RaiseWindow).
//
// Ownership: the backend and every window share one X11Connection (the Display), closed when
// the last of them is gone. UI thread only.

#include <memory>
#include <string>

#include "duilib/native_window_posix.h"
#include "duilib/window_backend.h"

namespace DuiLib {

class X11Connection;

class X11Backend : public WindowBackend {
 public:
  // Connects to |display_name| (null: $DISPLAY); null when no display can be opened.
  static std::unique_ptr<X11Backend> Open(const char* display_name);
  ~X11Backend() override;

  const char* GetName() const override { return "x11"; }
  std::unique_ptr<NativeWindow> NewWindow(NativeWindowDelegate* delegate) override;
  int RunMessageLoop() override;
  void Shutdown() override;

  bool RaiseWindow(WindowHandle window) override;
  _XDisplay* GetXDisplay() const override;

 private:
  explicit X11Backend(std::shared_ptr<X11Connection> connection);

  std::shared_ptr<X11Connection> connection_;
};

}  // namespace DuiLib
