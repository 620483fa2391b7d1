#include "duilib/win/win32_window.h"

#include <algorithm>
#include <string>

#include "common/win_util.h"

namespace DuiLib {

namespace {

// The class of a window whose object names none.
constexpr char16_t kDefaultClassName[] = u"HalvexWindow";

// The window's Win32Window lives in the first (and only) extra slot of its class, private to
// our class procedure: nobody else's GWLP_USERDATA use can collide with it.
constexpr int kSelfSlot = 0;

HINSTANCE ProgramInstance() {
  return GetModuleHandleW(nullptr);
}

// Registers our class under |name| once; an existing class of that name is used only when it
// is ours, since any other procedure would never reach the delegate.
bool EnsureWindowClass(const std::u16string& name) {
  WNDCLASSEXW existing = {};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(ProgramInstance(), halvex::AsWide(name), &existing)) {
    return existing.lpfnWndProc == &Win32Window::ClassWindowProc &&
           existing.cbWndExtra >= static_cast<int>(sizeof(LONG_PTR));
  }
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  // No CS_DBLCLKS: a quick second press is a press like any other, as on the X11 backend.
  window_class.style = 0;
  window_class.lpfnWndProc = &Win32Window::ClassWindowProc;
  window_class.cbWndExtra = sizeof(LONG_PTR);
  window_class.hInstance = ProgramInstance();
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // No background brush: every pixel comes from the offscreen buffer.
  window_class.hbrBackground = nullptr;
  window_class.lpszClassName = halvex::AsWide(name);
  return RegisterClassExW(&window_class) != 0;
}

UiRect FromRect(const RECT& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

bool IsBorderCode(int hit) {
  return hit >= HTLEFT && hit <= HTBOTTOMRIGHT;
}

}  // namespace

BackBuffer::~BackBuffer() {
  Reset();
}

void BackBuffer::Reset() {
  selection_.reset();
  dc_.Reset();
  bitmap_.Reset();
  pixels_ = nullptr;
  width_ = 0;
  height_ = 0;
}

bool BackBuffer::Resize(int width, int height) {
  if (dc_ && width == width_ && height == height_)
    return true;
  Reset();
  if (width <= 0 || height <= 0)
    return false;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: top-down, row 0 first, as Image has it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  dc_.Reset(CreateCompatibleDC(nullptr));
  if (!dc_)
    return false;
  void* bits = nullptr;
  bitmap_.Reset(CreateDIBSection(dc_.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap_ || bits == nullptr) {
    Reset();
    return false;
  }
  selection_.emplace(dc_.Get(), bitmap_.Get());
  pixels_ = static_cast<uint32_t*>(bits);
  width_ = width;
  height_ = height;
  return true;
}

Win32Window::Win32Window(NativeWindowDelegate* delegate) : delegate_(delegate) {}

Win32Window::~Win32Window() {
  *alive_ = false;
  if (hwnd_ == nullptr)
    return;
  // The window object is going away with its window alive: take the window down without
  // telling the delegate (our procedure finds no object any more and defers to Windows). The
  // icons and the buffer go with the members, after the window.
  HWND hwnd = hwnd_;
  SetWindowLongPtrW(hwnd, kSelfSlot, 0);
  if (painting_) {
    ::EndPaint(hwnd, &paint_);
    painting_ = false;
  }
  hwnd_ = nullptr;
  DestroyWindow(hwnd);
}

void Win32Window::Detach() {
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, kSelfSlot, 0);
    if (painting_)
      ::EndPaint(hwnd_, &paint_);
  }
  painting_ = false;
  paint_canvas_.reset();
  back_buffer_.Reset();
  hwnd_ = nullptr;
  // Called on WM_NCDESTROY: nothing draws the window's icons any more.
  big_icon_.Reset();
  small_icon_.Reset();
}

LRESULT CALLBACK Win32Window::ClassWindowProc(HWND hwnd,
                                              UINT message,
                                              WPARAM wparam,
                                              LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, kSelfSlot));
  if (self == nullptr && message == WM_NCCREATE) {
    // The first message that carries our object (a few, like WM_GETMINMAXINFO, come before it
    // and get Windows' default handling).
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    self = static_cast<Win32Window*>(create->lpCreateParams);
    if (self != nullptr) {
      self->hwnd_ = hwnd;
      SetWindowLongPtrW(hwnd, kSelfSlot, reinterpret_cast<LONG_PTR>(self));
    }
  }
  if (self == nullptr)
    return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->OnMessage(hwnd, message, wparam, lparam);
}

LRESULT Win32Window::OnMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const WindowHandle handle = reinterpret_cast<WindowHandle>(hwnd);
  switch (message) {
    case WM_NCDESTROY: {
      NativeWindowDelegate* delegate = delegate_;
      Detach();
      DefWindowProcW(hwnd, message, wparam, lparam);
      // Last, and nothing of this object afterwards: the delegate may delete it here.
      delegate->OnNativeMessage(handle, message, wparam, lparam);
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      // The new shape goes on before DefWindowProcW turns this into WM_SIZE, so that whoever
      // looks at the window region on WM_SIZE (the drop shadow, subclassed in front of us)
      // already finds the one of the new size.
      const auto* position = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (position != nullptr && !(position->flags & SWP_NOSIZE) && !::IsIconic(hwnd))
        ApplyRoundCorner();
      break;
    }
    case WM_GETMINMAXINFO: {
      LRESULT result = delegate_->OnNativeMessage(handle, message, wparam, lparam);
      // After the window's own handling: the skin's smallest size is the framework's word on
      // how far a user's resize may shrink the window.
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (info != nullptr && min_size_.cx > 0 && min_size_.cy > 0) {
        info->ptMinTrackSize.x = min_size_.cx;
        info->ptMinTrackSize.y = min_size_.cy;
      }
      return result;
    }
    case WM_PAINT: {
      std::shared_ptr<bool> alive = alive_;
      LRESULT result = delegate_->OnNativeMessage(handle, message, wparam, lparam);
      // A handler that began painting and forgot to end it still gets its picture on the
      // screen and the damage validated, instead of an endless stream of WM_PAINT.
      if (*alive && painting_)
        EndPaint();
      return result;
    }
    default:
      break;
  }
  return delegate_->OnNativeMessage(handle, message, wparam, lparam);
}

bool Win32Window::Create(const NativeWindowParams& params) {
  if (hwnd_ != nullptr || delegate_ == nullptr)
    return false;
  std::u16string class_name = params.class_name.empty() ? kDefaultClassName : params.class_name;
  if (!EnsureWindowClass(class_name))
    return false;
  // WM_NCCREATE and WM_CREATE reach the delegate inside this call; when WM_CREATE answers -1
  // Windows destroys the window again (WM_NCDESTROY included) and returns null.
  HWND hwnd =
      CreateWindowExW(params.ex_style, halvex::AsWide(class_name), halvex::AsWide(params.title),
                      params.style, params.x, params.y, params.width, params.height,
                      reinterpret_cast<HWND>(params.parent), nullptr, ProgramInstance(), this);
  return hwnd != nullptr;
}

WindowHandle Win32Window::GetHandle() const {
  return reinterpret_cast<WindowHandle>(hwnd_);
}

intptr_t Win32Window::DefaultProc(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (hwnd_ == nullptr)
    return 0;
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32Window::Show(int show_command) {
  if (hwnd_ != nullptr)
    ::ShowWindow(hwnd_, show_command);
}

bool Win32Window::IsVisible() const {
  return hwnd_ != nullptr && ::IsWindowVisible(hwnd_);
}

bool Win32Window::IsZoomed() const {
  return hwnd_ != nullptr && ::IsZoomed(hwnd_);
}

UiRect Win32Window::GetWindowRect() const {
  RECT rect = {};
  if (hwnd_ == nullptr || !::GetWindowRect(hwnd_, &rect))
    return {};
  return FromRect(rect);
}

void Win32Window::SetWindowRect(const UiRect& rect) {
  if (hwnd_ == nullptr || rect.IsEmpty())
    return;
  SetWindowPos(hwnd_, nullptr, rect.left, rect.top, rect.GetWidth(), rect.GetHeight(),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

UiRect Win32Window::GetClientRect() const {
  RECT rect = {};
  if (hwnd_ == nullptr || !::GetClientRect(hwnd_, &rect))
    return {};
  return FromRect(rect);
}

UiPoint Win32Window::ScreenToClient(UiPoint screen_point) const {
  POINT point = {screen_point.x, screen_point.y};
  if (hwnd_ != nullptr)
    ::ScreenToClient(hwnd_, &point);
  return {point.x, point.y};
}

UiPoint Win32Window::ClientToScreen(UiPoint client_point) const {
  POINT point = {client_point.x, client_point.y};
  if (hwnd_ != nullptr)
    ::ClientToScreen(hwnd_, &point);
  return {point.x, point.y};
}

UiRect Win32Window::GetWorkArea() const {
  HMONITOR monitor = hwnd_ != nullptr ? MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)
                                      : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info = {};
  info.cbSize = sizeof(info);
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info))
    return FromRect(info.rcWork);
  RECT work = {};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    return FromRect(work);
  return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void Win32Window::SetTitle(const std::u16string& title) {
  if (hwnd_ != nullptr)
    SetWindowTextW(hwnd_, halvex::AsWide(title));
}

void Win32Window::SetIcon(int resource_id) {
  // Resource numbers are 16-bit; anything else names no icon.
  if (hwnd_ == nullptr || resource_id <= 0 || resource_id > 0xFFFF)
    return;
  auto load = [resource_id](int width_metric, int height_metric) {
    return static_cast<HICON>(LoadImageW(ProgramInstance(), MAKEINTRESOURCEW(resource_id),
                                         IMAGE_ICON, GetSystemMetrics(width_metric),
                                         GetSystemMetrics(height_metric), LR_DEFAULTCOLOR));
  };
  // The icon the window shows now is released only once the window has the new one.
  ScopedIcon big(load(SM_CXICON, SM_CYICON));
  if (big.Get() != nullptr) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.Get()));
    big_icon_ = std::move(big);
  }
  ScopedIcon small(load(SM_CXSMICON, SM_CYSMICON));
  if (small.Get() != nullptr) {
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.Get()));
    small_icon_ = std::move(small);
  }
}

void Win32Window::SetRoundCorner(int width, int height) {
  round_corner_ = {std::max(0, width), std::max(0, height)};
  if (hwnd_ != nullptr)
    ApplyRoundCorner();
}

void Win32Window::ApplyRoundCorner() {
  if (round_corner_.cx <= 0 || round_corner_.cy <= 0) {
    SetWindowRgn(hwnd_, nullptr, TRUE);
    return;
  }
  RECT rect = {};
  if (!::GetWindowRect(hwnd_, &rect))
    return;
  // CreateRoundRectRgn leaves out the last column and row of its rectangle, hence the + 1:
  // the region then covers the whole window but the rounded-off corners.
  ScopedRegion region(CreateRoundRectRgn(0, 0, rect.right - rect.left + 1,
                                         rect.bottom - rect.top + 1, round_corner_.cx,
                                         round_corner_.cy));
  // On success the system owns the region.
  if (region && SetWindowRgn(hwnd_, region.Get(), TRUE))
    region.Release();
}

void Win32Window::Invalidate(const UiRect* client_rect) {
  if (hwnd_ == nullptr)
    return;
  if (client_rect == nullptr) {
    InvalidateRect(hwnd_, nullptr, FALSE);
    return;
  }
  if (client_rect->IsEmpty())
    return;
  RECT rect = {client_rect->left, client_rect->top, client_rect->right, client_rect->bottom};
  InvalidateRect(hwnd_, &rect, FALSE);
}

Canvas* Win32Window::BeginPaint(UiRect* dirty) {
  if (hwnd_ == nullptr || painting_)
    return nullptr;
  if (::BeginPaint(hwnd_, &paint_) == nullptr)
    return nullptr;
  painting_ = true;
  UiRect client = GetClientRect();
  UiRect area = FromRect(paint_.rcPaint).Intersect(client);
  // The canvas lives from paint to paint with its buffer; a buffer of a new size gets a new one,
  // and so does a window that paints after GDI+ was shut down and started again.
  if (back_buffer_.GetWidth() != client.GetWidth() ||
      back_buffer_.GetHeight() != client.GetHeight() ||
      (paint_canvas_ != nullptr && !paint_canvas_->IsUsable())) {
    paint_canvas_.reset();
  }
  if (!area.IsEmpty() && back_buffer_.Resize(client.GetWidth(), client.GetHeight()) &&
      paint_canvas_ == nullptr) {
    paint_canvas_ = GdiplusCanvas::Create(back_buffer_.GetPixels(), back_buffer_.GetWidth(),
                                          back_buffer_.GetHeight(), back_buffer_.GetWidth());
  }
  if (area.IsEmpty() || paint_canvas_ == nullptr) {
    // Nothing to draw (or no memory to draw with): the damage is validated all the same.
    ::EndPaint(hwnd_, &paint_);
    painting_ = false;
    return nullptr;
  }
  paint_rect_ = area;
  // The window's own pixels are replaced, not blended over the last frame's.
  paint_canvas_->ResetClip();
  paint_canvas_->PushClip(area);
  paint_canvas_->FillRect(area, 0xFFFFFFFF);
  if (dirty != nullptr)
    *dirty = area;
  return paint_canvas_.get();
}

void Win32Window::EndPaint() {
  if (!painting_ || hwnd_ == nullptr)
    return;
  paint_canvas_->PopClip();
  paint_canvas_->Flush();
  GdiFlush();
  BitBlt(paint_.hdc, paint_rect_.left, paint_rect_.top, paint_rect_.GetWidth(),
         paint_rect_.GetHeight(), back_buffer_.GetDc(), paint_rect_.left, paint_rect_.top, SRCCOPY);
  ::EndPaint(hwnd_, &paint_);
  painting_ = false;
  paint_rect_ = {};
}

void Win32Window::SetCapture(bool capture) {
  if (hwnd_ == nullptr)
    return;
  if (capture)
    ::SetCapture(hwnd_);
  else if (GetCapture() == hwnd_)
    ReleaseCapture();
}

void Win32Window::StartSystemMoveResize(int hit_code, UiPoint screen_point) {
  if (hwnd_ == nullptr || (hit_code != HTCAPTION && !IsBorderCode(hit_code)))
    return;
  // Exactly what Windows does for a press on that part of a frame: DefWindowProcW turns it
  // into WM_SYSCOMMAND SC_MOVE / SC_SIZE and runs its move or size loop while the button is
  // down. Our own capture would keep the loop from seeing the mouse.
  ReleaseCapture();
  SendMessageW(hwnd_, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit_code),
               MakePointLParam(screen_point.x, screen_point.y));
}

void Win32Window::Destroy() {
  if (hwnd_ != nullptr)
    DestroyWindow(hwnd_);
}

namespace {

// Every DPI function below is newer than XP, where the launcher must still load: each is
// looked up in user32 (or shcore) at run time, never imported.
template <typename Function>
Function LookUp(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr)
    handle = LoadLibraryW(module);
  return halvex::FindFunction<Function>(handle, name);
}

// The manifests declare per-monitor (v2) awareness; a system that does not read that part of
// a manifest gets the best it has here, before the first window exists: per-monitor v2
// (Windows 10 1703), else per-monitor (8.1), else system-aware (Vista). A process whose
// manifest already set it is refused a second setting, which changes nothing.
void DeclareDpiAwareness() {
  using SetContextFunction = BOOL(WINAPI*)(HANDLE);
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE.
  const auto kPerMonitorV2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));
  const auto kPerMonitor = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3));
  if (auto set_context =
          LookUp<SetContextFunction>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(kPerMonitorV2) || set_context(kPerMonitor) ||
        GetLastError() == ERROR_ACCESS_DENIED) {
      return;
    }
  }
  using SetAwarenessFunction = HRESULT(WINAPI*)(int);
  constexpr int kProcessPerMonitorDpiAware = 2;
  if (auto set_awareness = LookUp<SetAwarenessFunction>(L"shcore.dll", "SetProcessDpiAwareness")) {
    HRESULT result = set_awareness(kProcessPerMonitorDpiAware);
    if (SUCCEEDED(result) || result == E_ACCESSDENIED)
      return;
  }
  using SetAwareFunction = BOOL(WINAPI*)();
  if (auto set_aware = LookUp<SetAwareFunction>(L"user32.dll", "SetProcessDPIAware"))
    set_aware();
}

// The system's DPI as every system since 95 gives it: the screen's logical pixels per inch
// (what a system-aware process is told, and all XP has).
int SystemDpi() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr)
    return 96;
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

int Win32Window::GetDpi() const {
  // The monitor's own DPI where the system tracks it per window (Windows 10 1607).
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window =
      LookUp<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
  if (hwnd_ != nullptr && get_dpi_for_window != nullptr) {
    UINT dpi = get_dpi_for_window(hwnd_);
    if (dpi > 0)
      return static_cast<int>(dpi);
  }
  return SystemDpi();
}

Win32Backend::Win32Backend() {
  DeclareDpiAwareness();
  StartGdiplus();
}

std::unique_ptr<NativeWindow> Win32Backend::NewWindow(NativeWindowDelegate* delegate) {
  if (delegate == nullptr)
    return nullptr;
  return std::make_unique<Win32Window>(delegate);
}

int Win32Backend::RunMessageLoop() {
  // The message layer's loop is user32's own; windows, timers and posts all come through it.
  return DuiLib::RunMessageLoop();
}

void Win32Backend::Shutdown() {
  StopGdiplus();
}

std::unique_ptr<WindowBackend> CreateDefaultWindowBackend() {
  return std::make_unique<Win32Backend>();
}

}  // namespace DuiLib
