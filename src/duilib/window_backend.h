#pragma once

// The window backends under the portable CWindowWnd: Win32 (duilib/win/), X11 (duilib/x11/)
// and headless (duilib/headless/, no screen; renders into an image).
//
// A backend turns its platform's events into Win32 messages (window_messages.h) and delivers
// them through the window's procedure chain (window_proc.h), at whose bottom the backend calls
// NativeWindowDelegate::OnNativeMessage. Whatever the delegate does not handle goes to
// NativeWindow::DefaultProc, which is DefWindowProcW on Windows and the equivalent on Linux
// (WM_SYSCOMMAND/SC_CLOSE → WM_CLOSE → Destroy, WM_NCHITTEST → HTCLIENT, ...).
//
// What every backend does with input: a left-button press is first offered as WM_NCHITTEST
// (lParam = screen point). HTCLIENT (or anything but the codes below) gives WM_LBUTTONDOWN with
// the client point; HTCAPTION or a border code (HTLEFT..HTBOTTOMRIGHT) starts the system's move
// or resize of the window instead (Win32 itself; _NET_WM_MOVERESIZE on X11, or a move of our
// own when no window manager runs). A close request of the window manager arrives as
// WM_SYSCOMMAND with SC_CLOSE. Expose/damage becomes WM_PAINT; size, position and visibility
// changes become WM_SIZE, WM_MOVE and WM_SHOWWINDOW.
//
// Ownership and threads: CWindowWnd owns its NativeWindow; the process owns one backend
// (GetWindowBackend). Everything here runs on the UI thread, the one that runs the loop.

#include <cstdint>
#include <memory>
#include <string>

#include "duilib/message_layer.h"
#include "duilib/ui_types.h"

// Xlib's Display, without Xlib's headers in every includer (only the X11 backend has one).
struct _XDisplay;

namespace DuiLib {

class Canvas;

// The portable side of a native window (CWindowWnd implements it).
class NativeWindowDelegate {
 public:
  // Every message that reaches the bottom of the window's procedure chain, from WM_NCCREATE
  // to WM_NCDESTROY. |window| is the native handle (already valid during WM_NCCREATE).
  virtual intptr_t OnNativeMessage(WindowHandle window,
                                   uint32_t message,
                                   uintptr_t wparam,
                                   intptr_t lparam) = 0;

 protected:
  ~NativeWindowDelegate() = default;
};

struct NativeWindowParams {
  WindowHandle parent = 0;
  std::u16string class_name;  // the window class (Win32) / WM_CLASS (X11)
  std::u16string title;
  uint32_t style = 0;     // WS_* values; WS_VISIBLE shows the window after WM_CREATE
  uint32_t ex_style = 0;  // WS_EX_* values
  // Window rectangle in screen coordinates; CW_USEDEFAULT lets the backend choose.
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  int width = CW_USEDEFAULT;
  int height = CW_USEDEFAULT;
};

// One top-level window. The framework's windows are undecorated: on Linux the window
// rectangle and the client area are the same; on Windows the skin removes the frame itself.
class NativeWindow {
 public:
  // Destroys the native window if it still exists, without calling the delegate (which is
  // going away: this runs when a window object is deleted while its window lives).
  virtual ~NativeWindow() = default;

  // Creates the native window. WM_NCCREATE and WM_CREATE are delivered to the delegate before
  // this returns; when WM_CREATE answers -1 the window is destroyed again and false returned.
  virtual bool Create(const NativeWindowParams& params) = 0;
  // 0 before Create and after the window is gone. A Win32 HWND; on X11 the X window id.
  virtual WindowHandle GetHandle() const = 0;

  // The default handling of a message the window code did not handle.
  virtual intptr_t DefaultProc(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;

  virtual void Show(int show_command) = 0;  // SW_*
  virtual bool IsVisible() const = 0;
  virtual bool IsZoomed() const = 0;  // maximised
  // Window rectangle in screen coordinates.
  virtual UiRect GetWindowRect() const = 0;
  virtual void SetWindowRect(const UiRect& rect) = 0;
  // Client rectangle: (0, 0, width, height).
  virtual UiRect GetClientRect() const = 0;
  virtual UiPoint ScreenToClient(UiPoint screen_point) const = 0;
  virtual UiPoint ClientToScreen(UiPoint client_point) const = 0;
  // The work area of the monitor the window is on (screen coordinates), for centring.
  virtual UiRect GetWorkArea() const = 0;

  // The DPI of the screen the window is on (96: a skin is drawn at its own size). Win32 asks
  // the window (per monitor where the system knows that, else the system's DPI); X11 reads
  // the desktop's setting (dpi.h: DpiFromDesktop).
  virtual int GetDpi() const { return 96; }

  virtual void SetTitle(const std::u16string& title) = 0;
  // An icon resource of the program (Win32); backends without resources may ignore it.
  virtual void SetIcon(int resource_id) = 0;
  // Rounds the window's shape (a window region on Win32, the SHAPE extension on X11);
  // 0, 0 makes it rectangular again.
  virtual void SetRoundCorner(int width, int height) = 0;
  // The smallest size the user may shrink the window to (the skin's mininfo); 0, 0: no limit
  // of ours. Windows answers WM_GETMINMAXINFO with it, X11 puts it in WM_NORMAL_HINTS; a
  // backend without a screen has no user to resize and ignores it.
  virtual void SetMinimumSize(UiSize /*size*/) {}

  // Schedules WM_PAINT for |client_rect| (null: the whole client area). Calls coalesce.
  virtual void Invalidate(const UiRect* client_rect) = 0;
  // Only while handling WM_PAINT: a canvas on an offscreen buffer of the client area, already
  // clipped to the damaged part (returned in |dirty|, client coordinates); null when nothing
  // needs painting. EndPaint puts the buffer on the screen in one copy and validates it.
  virtual Canvas* BeginPaint(UiRect* dirty) = 0;
  virtual void EndPaint() = 0;

  // Mouse capture: while set, mouse moves and the release reach this window wherever they are.
  virtual void SetCapture(bool capture) = 0;
  // Starts the system's interactive move (HTCAPTION) or resize (a border code) of the window,
  // as if the mouse had been pressed at |screen_point| on that part.
  virtual void StartSystemMoveResize(int hit_code, UiPoint screen_point) = 0;

  // Destroys the native window now: WM_DESTROY, then WM_NCDESTROY as the very last thing:
  // the delegate may delete this object while handling it (OnFinalMessage deleting its window
  // object), so a backend touches nothing of the window object after delivering it — here and
  // wherever a delivered message (a click that closes the window) can lead to it.
  virtual void Destroy() = 0;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // "win32", "x11" or "headless".
  virtual const char* GetName() const = 0;
  // A window object that delivers its messages to |delegate| (which must outlive it).
  virtual std::unique_ptr<NativeWindow> NewWindow(NativeWindowDelegate* delegate) = 0;
  // Serves messages, timers and the backend's own events until PostQuit; returns its code.
  virtual int RunMessageLoop() = 0;
  // Releases what the backend started (GDI+ on Windows, the display connection on X11).
  virtual void Shutdown() {}

  // Brings the top-level window |window| (another process's too) to the top of the stacking
  // order without moving, sizing or repainting it; false when there is no such window or no
  // screen to reach it on. The X11 backend raises it on its display and, when a window manager
  // runs (which may ignore a plain raise of a window it manages), also asks the manager through
  // _NET_ACTIVE_WINDOW. The headless backend has no screen; Windows raises through user32
  // without a backend (bring_to_front_win.cc).
  virtual bool RaiseWindow(WindowHandle /*window*/) { return false; }

  // The X server connection the backend's windows live on, for code that puts X windows of
  // its own beside them (the drop shadow): its requests are then ordered with the windows'
  // own. Null for a backend without one (Win32, headless) and after Shutdown; owned by the
  // backend.
  virtual _XDisplay* GetXDisplay() const { return nullptr; }
};

// The process's backend, chosen at first use by CreateDefaultWindowBackend unless one was
// installed before. UI thread.
WindowBackend* GetWindowBackend();
// Installs |backend| (tests and tools choose headless or X11); replaces an earlier one only
// while no window exists.
void SetWindowBackend(std::unique_ptr<WindowBackend> backend);
// Ends the backend's life (CPaintManagerUI::Term).
void ShutdownWindowBackend();

// Per platform: Win32 on Windows (and GDI+ started); on Linux X11 when a display can be
// opened, headless otherwise.
std::unique_ptr<WindowBackend> CreateDefaultWindowBackend();

}  // namespace DuiLib
