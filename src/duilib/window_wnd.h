#pragma once

// CWindowWnd: a top-level window of the framework on top of a backend's NativeWindow
// (window_backend.h). WindowImplBase: a skinned window: during Create it builds its skin
// (GetSkinFolder() + GetSkinFile(), resolved against the resource path) into its paint
// manager, then calls InitWindow.
//
// Message order inside HandleMessage of WindowImplBase: WM_CREATE (skin, then InitWindow),
// WM_CLOSE, WM_DESTROY, WM_NCHITTEST (OnNcHitTest), WM_SYSCOMMAND (OnSysCommand), WM_SIZE,
// mouse messages; whatever those leave unhandled goes to HandleCustomMessage, then to the paint
// manager (painting, control input), then to the backend's default handling. OnFinalMessage
// runs after WM_NCDESTROY, when the native window is gone; a window may delete itself there.
//
// Ownership: the program owns the window object (or it deletes itself in OnFinalMessage); the
// object owns its NativeWindow and its paint manager, which owns the controls. UI thread only.

#include <cstdint>
#include <memory>

#include "duilib/dialog_builder.h"
#include "duilib/dui_string.h"
#include "duilib/message_layer.h"
#include "duilib/ui_manager.h"
#include "duilib/window_backend.h"

namespace DuiLib {

class CWindowWnd : protected NativeWindowDelegate {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  WindowHandle GetHWND() const { return hwnd_; }
  NativeWindow* GetNativeWindow() const { return native_.get(); }

  // Creates the native window; its handle, or 0 when the backend or the window's WM_CREATE
  // refused (the object then stays, the caller deletes it). |menu| is accepted and ignored.
  WindowHandle Create(WindowHandle parent,
                      const char16_t* name,
                      uint32_t style,
                      uint32_t ex_style,
                      int x = CW_USEDEFAULT,
                      int y = CW_USEDEFAULT,
                      int cx = CW_USEDEFAULT,
                      int cy = CW_USEDEFAULT,
                      void* menu = nullptr);
  // Shows (taking focus when asked) or hides the window.
  void ShowWindow(bool show = true, bool take_focus = true);
  // Shows the window and serves messages until the quit message (returning its code) or until
  // the window is destroyed (returning 0).
  int ShowModal();
  // Asks the window to close (WM_CLOSE; the default handling destroys it).
  void Close(int ret = 0);
  // Centres the window on its monitor's work area.
  void CenterWindow();
  // Sets the window icon from an icon resource of the program (Win32; ignored elsewhere).
  void SetIcon(int resource_id);
  void ResizeClient(int cx = -1, int cy = -1);

 protected:
  virtual const char16_t* GetWindowClassName() const = 0;

  // The window's own message handling; the base gives the backend's default handling.
  virtual intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);
  // After the native window is gone (after WM_NCDESTROY).
  virtual void OnFinalMessage(WindowHandle hwnd);

  intptr_t OnNativeMessage(WindowHandle window,
                           uint32_t message,
                           uintptr_t wparam,
                           intptr_t lparam) override;

  WindowHandle hwnd_ = 0;
  std::unique_ptr<NativeWindow> native_;
  bool in_modal_ = false;
  bool creating_ = false;
  // False once the object is gone: ShowModal's loop may outlive it (OnFinalMessage deleting it).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  CPaintManagerUI& GetPaintManager() { return m_PaintManager; }

  // Called once the skin is built, inside Create.
  virtual void InitWindow() {}
  // "click" notifications go to OnClick; the base ignores everything else.
  void Notify(TNotifyUI& msg) override;
  virtual void OnClick(TNotifyUI& msg);
  // Tags the builder does not know; the base knows none.
  CControlUI* CreateControl(const char16_t* class_name) override;

 protected:
  virtual CDuiString GetSkinFolder() = 0;
  virtual CDuiString GetSkinFile() = 0;

  void OnFinalMessage(WindowHandle hwnd) override;
  intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

  // Override points; each sets |handled| when it served the message.
  virtual intptr_t OnCreate(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);
  virtual intptr_t OnClose(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);
  virtual intptr_t OnDestroy(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);
  // The window moved to a screen of another DPI (WM_DPICHANGED: the new DPI in wParam, the
  // suggested window rectangle, four ints as RECT has them, at lParam): lays out again at
  // the new scale and takes the suggested rectangle.
  virtual intptr_t OnDpiChanged(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);
  // Base: the size box gives the border codes, the caption rectangle gives HTCAPTION unless a
  // button, option, text, progress bar or slider lies under the point; else HTCLIENT.
  virtual intptr_t OnNcHitTest(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);
  virtual intptr_t OnSysCommand(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);
  virtual intptr_t OnSize(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);
  virtual intptr_t OnLButtonDown(uint32_t message,
                                 uintptr_t wparam,
                                 intptr_t lparam,
                                 bool& handled);
  virtual intptr_t OnLButtonUp(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);
  virtual intptr_t OnMouseMove(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);
  // Every message the handlers above leave unhandled; the base leaves it unhandled too.
  virtual intptr_t HandleCustomMessage(uint32_t message,
                                       uintptr_t wparam,
                                       intptr_t lparam,
                                       bool& handled);

  // Hands the native window the skin's minimum size and round corners at the current scale.
  void ApplyScaledWindowAttributes();

  CPaintManagerUI m_PaintManager;
};

}  // namespace DuiLib
