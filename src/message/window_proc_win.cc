// Subclassing on Windows is user32's own: the window procedure slot of the HWND.

#include <windows.h>

#include "message/window_proc.h"

namespace halvex {
namespace message_layer {

namespace {

HWND ToHwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(window);
}

}  // namespace

WindowProc GetWindowProc(WindowHandle window) {
  if (window == 0 || !IsWindow(ToHwnd(window)))
    return nullptr;
  return reinterpret_cast<WindowProc>(GetWindowLongPtrW(ToHwnd(window), GWLP_WNDPROC));
}

WindowProc SetWindowProc(WindowHandle window, WindowProc proc) {
  if (proc == nullptr || window == 0 || !IsWindow(ToHwnd(window)))
    return nullptr;
  return reinterpret_cast<WindowProc>(
      SetWindowLongPtrW(ToHwnd(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

intptr_t CallWindowProcedure(WindowProc proc,
                             WindowHandle window,
                             uint32_t message,
                             uintptr_t wparam,
                             intptr_t lparam) {
  if (proc == nullptr)
    return 0;
  // WindowProc and WNDPROC differ only in how they spell the same four machine words.
  auto native = reinterpret_cast<WNDPROC>(reinterpret_cast<void (*)()>(proc));
  return CallWindowProcW(native, ToHwnd(window), message, wparam, lparam);
}

intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (window == 0 || !IsWindow(ToHwnd(window)))
    return 0;
  return SendMessageW(ToHwnd(window), message, wparam, lparam);
}

}  // namespace message_layer
}  // namespace halvex
