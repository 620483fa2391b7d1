// `window_order`: prints the titles (UTF-8) of the visible top-level windows of the session,
// one per line, in the system's stacking order from the top down. End-to-end tests under Wine
// read from it where a program put its window: Wine keeps the Windows order of its windows
// itself, and does not always carry a change of it over to the X screen.

#include <windows.h>

#include <cstdio>
#include <string>

#include "common/strings.h"

namespace {

BOOL CALLBACK PrintTitle(HWND window, LPARAM) {
  if (!IsWindowVisible(window))
    return TRUE;
  wchar_t title[512] = {};
  int length = GetWindowTextW(window, title, 512);
  if (length > 0) {
    std::u16string text(reinterpret_cast<const char16_t*>(title), static_cast<size_t>(length));
    std::printf("%s\n", halvex::WideToUtf8(text).c_str());
  }
  return TRUE;
}

}  // namespace

int main() {
  // EnumWindows goes through the top-level windows in their stacking order, the top first.
  EnumWindows(&PrintTitle, 0);
  std::fflush(stdout);
  return 0;
}
