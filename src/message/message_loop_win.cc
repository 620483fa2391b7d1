// The Windows message layer is user32 itself: message-only windows, PostMessageW, IsWindow,
// SetTimer and the thread's message loop.

#include <windows.h>

#include <mutex>

#include "message/message_loop.h"

namespace halvex {
namespace message_layer {

namespace {

constexpr wchar_t kClassName[] = L"HalvexMessageWindow";

// Stores the target from CreateWindowExW's creation parameter at WM_NCCREATE, the first message a
// window receives. The target gets only WM_TIMER and messages from WM_USER up; every other
// message, including creation and destruction, goes to DefWindowProcW.
LRESULT CALLBACK MessageWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* target = reinterpret_cast<MessageTarget*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (target != nullptr && (message == WM_TIMER || message >= WM_USER)) {
    target->HandleMessage(message, wparam, lparam);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool RegisterMessageClass() {
  // Registered once per process through the static's thread-safe initialization. A failed
  // registration stays failed, and every later CreateMessageWindow then returns 0.
  static bool registered = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = MessageWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

HWND ToHwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(window);
}

}  // namespace

WindowHandle CreateMessageWindow(MessageTarget* target) {
  if (target == nullptr || !RegisterMessageClass())
    return 0;
  // HWND_MESSAGE as the parent makes a message-only window: it is never shown but still receives
  // posted messages and timers.
  HWND hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), target);
  return reinterpret_cast<WindowHandle>(hwnd);
}

void DestroyMessageWindow(WindowHandle window) {
  if (window != 0)
    DestroyWindow(ToHwnd(window));
}

bool PostMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (window == 0 || !IsWindow(ToHwnd(window)))
    return false;
  return PostMessageW(ToHwnd(window), message, wparam, lparam) != FALSE;
}

bool IsWindowAlive(WindowHandle window) {
  return window != 0 && IsWindow(ToHwnd(window)) != FALSE;
}

bool StartTimer(WindowHandle window, uintptr_t id, uint32_t period_ms) {
  if (!IsWindowAlive(window))
    return false;
  // SetTimer with the same window and id replaces the running timer, which matches the layer's
  // rule that starting an id again replaces it.
  return SetTimer(ToHwnd(window), id, period_ms, nullptr) != 0;
}

void StopTimer(WindowHandle window, uintptr_t id) {
  if (window != 0)
    KillTimer(ToHwnd(window), id);
}

void PostQuit(int exit_code) {
  PostQuitMessage(exit_code);
}

int RunMessageLoop() {
  MSG msg = {};
  BOOL got;
  // GetMessageW returns 0 on WM_QUIT, which ends the loop with the code that PostQuitMessage
  // placed in wParam.
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // -1 is a failure of GetMessageW itself (no quit message, so no exit code in |msg|).
  return got == 0 ? static_cast<int>(msg.wParam) : -1;
}

}  // namespace message_layer
}  // namespace halvex
