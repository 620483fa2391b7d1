// The shadow on Windows: a layered (WS_EX_LAYERED), click-through (WS_EX_TRANSPARENT) popup
// owned by the parent, whose picture UpdateLayeredWindow puts on the screen.

#include <windows.h>

#include <cstring>

#include "common/win_util.h"
#include "duilib/win/gdi_object.h"
#include "uiext/wnd_shadow.h"
#include "uiext/wnd_shadow_platform.h"

namespace DuiLib {
namespace shadow_platform {

namespace {

using UpdateLayeredWindowFunction = BOOL(WINAPI*)(HWND window,
                                                  HDC screen_dc,
                                                  POINT* destination,
                                                  SIZE* size,
                                                  HDC source_dc,
                                                  POINT* source,
                                                  COLORREF color_key,
                                                  BLENDFUNCTION* blend,
                                                  DWORD flags);

constexpr wchar_t kShadowClassName[] = L"DravoShadowWnd";

// Looked up at run time, so that a system without layered windows still runs the programs,
// only without shadows.
UpdateLayeredWindowFunction g_update_layered_window = nullptr;
HINSTANCE g_instance = nullptr;

HWND ToHwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(window);
}

// The shadow's handle, or null for "no shadow window" (0 or -1), so that no call reaches a
// pseudo-handle such as HWND_TOPMOST (-1).
HWND ShadowHwnd(WindowHandle shadow) {
  if (shadow == 0 || shadow == static_cast<WindowHandle>(-1))
    return nullptr;
  return ToHwnd(shadow);
}

}  // namespace

bool Initialize(void* instance) {
  g_update_layered_window = halvex::FindFunction<UpdateLayeredWindowFunction>(
      GetModuleHandleW(L"USER32.DLL"), "UpdateLayeredWindow");
  if (g_update_layered_window == nullptr)
    return false;
  g_instance = static_cast<HINSTANCE>(instance);

  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = g_instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kShadowClassName;
  // Not checked: the windows are created all the same if the class already exists.
  RegisterClassExW(&window_class);
  return true;
}

WindowHandle CreateShadowWindow(WindowHandle parent) {
  // An owned popup stays above its owner and goes away with it; WS_EX_TRANSPARENT lets the
  // mouse through to whatever lies below.
  HWND shadow =
      CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT, kShadowClassName, L"", WS_POPUPWINDOW,
                      CW_USEDEFAULT, 0, 0, 0, ToHwnd(parent), nullptr, g_instance, nullptr);
  return reinterpret_cast<WindowHandle>(shadow);
}

void DestroyShadowWindow(WindowHandle shadow) {
  if (HWND hwnd = ShadowHwnd(shadow))
    DestroyWindow(hwnd);
}

void ShowShadowWindow(WindowHandle shadow, bool show) {
  if (HWND hwnd = ShadowHwnd(shadow))
    ShowWindow(hwnd, show ? SW_SHOWNA : SW_HIDE);
}

void MoveShadowWindow(WindowHandle shadow, int x, int y) {
  if (HWND hwnd = ShadowHwnd(shadow))
    SetWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

WindowHandle GetShadowOwner(WindowHandle shadow) {
  HWND hwnd = ShadowHwnd(shadow);
  return hwnd ? reinterpret_cast<WindowHandle>(GetParent(hwnd)) : 0;
}

void SetShadowPicture(WindowHandle shadow,
                      int x,
                      int y,
                      int width,
                      int height,
                      const std::vector<uint32_t>& pixels) {
  HWND hwnd = ShadowHwnd(shadow);
  if (hwnd == nullptr || width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * height) {
    return;
  }
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // positive: bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(width) * height * 4;
  void* bits = nullptr;
  ScopedBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr)
    return;  // out of GDI resources: the shadow keeps its last picture
  // The section is bottom-up: picture row r lies in memory row height - 1 - r.
  auto* rows = static_cast<uint32_t*>(bits);
  const size_t row_bytes = static_cast<size_t>(width) * sizeof(uint32_t);
  for (int r = 0; r < height; ++r) {
    std::memcpy(rows + static_cast<size_t>(height - 1 - r) * width,
                pixels.data() + static_cast<size_t>(r) * width, row_bytes);
  }

  ScopedMemoryDc memory_dc(CreateCompatibleDC(nullptr));
  if (!memory_dc)
    return;
  ScopedSelectObject select(memory_dc.Get(), bitmap.Get());
  POINT destination = {x, y};
  POINT source = {0, 0};
  SIZE size = {width, height};
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  MoveWindow(hwnd, x, y, width, height, FALSE);
  g_update_layered_window(hwnd, nullptr, &destination, &size, memory_dc.Get(), &source, 0, &blend,
                          ULW_ALPHA);
}

ParentState GetParentState(WindowHandle parent) {
  const LONG style = GetWindowLongW(ToHwnd(parent), GWL_STYLE);
  if (!(style & WS_VISIBLE))
    return ParentState::kHidden;
  if (style & (WS_MAXIMIZE | WS_MINIMIZE))
    return ParentState::kMinimizedOrMaximized;
  return ParentState::kShown;
}

bool GetWindowBounds(WindowHandle window, UiRect& bounds) {
  RECT rect;
  if (!GetWindowRect(ToHwnd(window), &rect))
    return false;
  bounds = UiRect{rect.left, rect.top, rect.right, rect.bottom};
  return true;
}

std::vector<std::pair<int, int>> GetShapeRowSpans(WindowHandle window, int width, int height) {
  std::vector<std::pair<int, int>> spans(height > 0 ? height : 0, {width, 0});
  ScopedRegion region(CreateRectRgn(0, 0, 0, 0));
  if (!region)
    return spans;
  // A window without a region of its own has no shape to cast a shadow from; nothing to probe.
  const int kind = GetWindowRgn(ToHwnd(window), region.Get());
  if (kind == ERROR || kind == NULLREGION)
    return spans;
  // Probe each row from its ends inwards only: the shape counts as one piece without holes.
  for (int y = 0; y < height; ++y) {
    int first = 0;
    while (first < width && !PtInRegion(region.Get(), first, y))
      ++first;
    if (first == width)
      continue;
    int last = width - 1;
    while (last > first && !PtInRegion(region.Get(), last, y))
      --last;
    spans[y] = {first, last + 1};
  }
  return spans;
}

intptr_t DefaultWindowProc(WindowHandle window,
                           uint32_t message,
                           uintptr_t wparam,
                           intptr_t lparam) {
  return DefWindowProcW(ToHwnd(window), message, wparam, lparam);
}

}  // namespace shadow_platform
}  // namespace DuiLib
