#include "duilib/window_wnd.h"

#include <cstdio>
#include <cstring>

#include "common/strings.h"
#include "duilib/dpi.h"
#include "duilib/ui_control.h"

namespace DuiLib {

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
  *alive_ = false;
}

WindowHandle CWindowWnd::Create(WindowHandle parent,
                                const char16_t* name,
                                uint32_t style,
                                uint32_t ex_style,
                                int x,
                                int y,
                                int cx,
                                int cy,
                                void* /*menu*/) {
  if (native_ != nullptr)
    return 0;  // one native window per object
  WindowBackend* backend = GetWindowBackend();
  if (backend == nullptr)
    return 0;
  native_ = backend->NewWindow(this);
  if (native_ == nullptr)
    return 0;
  NativeWindowParams params;
  params.parent = parent;
  const char16_t* class_name = GetWindowClassName();
  params.class_name = class_name != nullptr ? class_name : u"";
  params.title = name != nullptr ? name : u"";
  params.style = style;
  params.ex_style = ex_style;
  params.x = x;
  params.y = y;
  params.width = cx;
  params.height = cy;
  creating_ = true;
  bool created = native_->Create(params);
  creating_ = false;
  if (!created) {
    native_.reset();
    hwnd_ = 0;
    return 0;
  }
  return hwnd_;
}

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  if (native_ == nullptr || hwnd_ == 0)
    return;
  native_->Show(show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

int CWindowWnd::ShowModal() {
  if (native_ == nullptr || hwnd_ == 0)
    return 0;
  in_modal_ = true;
  native_->Show(SW_SHOWNORMAL);
  // The window may be destroyed (and this object deleted) inside the loop.
  std::shared_ptr<bool> alive = alive_;
  int code = GetWindowBackend()->RunMessageLoop();
  if (*alive)
    in_modal_ = false;
  return code;
}

void CWindowWnd::Close(int ret) {
  if (hwnd_ != 0)
    PostMessageTo(hwnd_, WM_CLOSE, static_cast<uintptr_t>(ret), 0);
}

void CWindowWnd::CenterWindow() {
  if (native_ == nullptr || hwnd_ == 0)
    return;
  UiRect window = native_->GetWindowRect();
  UiRect work = native_->GetWorkArea();
  int width = window.GetWidth();
  int height = window.GetHeight();
  int left = work.left + (work.GetWidth() - width) / 2;
  int top = work.top + (work.GetHeight() - height) / 2;
  // Keep the top-left corner (the caption) on the work area when the window is larger.
  left = std::max(left, work.left);
  top = std::max(top, work.top);
  native_->SetWindowRect({left, top, left + width, top + height});
}

void CWindowWnd::SetIcon(int resource_id) {
  if (native_ != nullptr && hwnd_ != 0)
    native_->SetIcon(resource_id);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  if (native_ == nullptr || hwnd_ == 0)
    return;
  UiRect window = native_->GetWindowRect();
  UiRect client = native_->GetClientRect();
  // The frame (if any) stays as it is; only the client part changes.
  int frame_x = window.GetWidth() - client.GetWidth();
  int frame_y = window.GetHeight() - client.GetHeight();
  int width = (cx >= 0 ? cx : client.GetWidth()) + frame_x;
  int height = (cy >= 0 ? cy : client.GetHeight()) + frame_y;
  native_->SetWindowRect({window.left, window.top, window.left + width, window.top + height});
}

intptr_t CWindowWnd::HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (native_ == nullptr)
    return 0;
  return native_->DefaultProc(message, wparam, lparam);
}

void CWindowWnd::OnFinalMessage(WindowHandle /*hwnd*/) {}

intptr_t CWindowWnd::OnNativeMessage(WindowHandle window,
                                     uint32_t message,
                                     uintptr_t wparam,
                                     intptr_t lparam) {
  if (message == WM_NCCREATE)
    hwnd_ = window;
  if (message != WM_NCDESTROY)
    return HandleMessage(message, wparam, lparam);
  intptr_t result = HandleMessage(message, wparam, lparam);
  hwnd_ = 0;
  if (in_modal_) {
    in_modal_ = false;
    PostQuit(0);
  }
  // A window whose creation failed never reached its owner: Create reports the failure and the
  // caller deletes the object, so OnFinalMessage (which may delete it too) must not run.
  if (!creating_)
    OnFinalMessage(window);
  return result;
}

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() = default;

void WindowImplBase::Notify(TNotifyUI& msg) {
  if (msg.sType == u"click")
    OnClick(msg);
}

void WindowImplBase::OnClick(TNotifyUI& /*msg*/) {}

CControlUI* WindowImplBase::CreateControl(const char16_t* /*class_name*/) {
  return nullptr;
}

void WindowImplBase::OnFinalMessage(WindowHandle hwnd) {
  m_PaintManager.RemoveNotifier(this);
  CWindowWnd::OnFinalMessage(hwnd);
}

intptr_t WindowImplBase::OnCreate(uint32_t /*message*/,
                                  uintptr_t /*wparam*/,
                                  intptr_t /*lparam*/,
                                  bool& handled) {
  handled = true;
  m_PaintManager.Init(native_.get());
  m_PaintManager.AddNotifier(this);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(GetSkinFolder() + GetSkinFile(), this, &m_PaintManager);
  if (root == nullptr) {
    std::fprintf(stderr, "window %s: the skin could not be built; the window is not created\n",
                 halvex::WideToUtf8(GetWindowClassName() ? GetWindowClassName() : u"").c_str());
    return -1;
  }
  m_PaintManager.SetScale(ScaleForDpi(native_->GetDpi()));
  m_PaintManager.AttachDialog(root);
  UiSize size = ScaleSize(m_PaintManager.GetInitSize(), m_PaintManager.GetScale());
  if (size.cx > 0 && size.cy > 0)
    ResizeClient(size.cx, size.cy);
  ApplyScaledWindowAttributes();
  InitWindow();
  return 0;
}

void WindowImplBase::ApplyScaledWindowAttributes() {
  double scale = m_PaintManager.GetScale();
  UiSize min_info = ScaleSize(m_PaintManager.GetMinInfo(), scale);
  if (min_info.cx > 0 && min_info.cy > 0)
    native_->SetMinimumSize(min_info);
  UiSize round = ScaleSize(m_PaintManager.GetRoundCorner(), scale);
  native_->SetRoundCorner(round.cx, round.cy);
}

intptr_t WindowImplBase::OnDpiChanged(uint32_t /*message*/,
                                      uintptr_t wparam,
                                      intptr_t lparam,
                                      bool& handled) {
  handled = true;
  if (native_ == nullptr)
    return 0;
  // The system gives the new DPI (both halves of wParam hold it) and the rectangle it
  // suggests for the window at that DPI: the window keeps its place under the pointer and its
  // size in skin units.
  int dpi = static_cast<int>(wparam & 0xFFFF);
  m_PaintManager.SetScale(ScaleForDpi(dpi));
  ApplyScaledWindowAttributes();
  if (lparam != 0) {
    UiRect suggested;
    std::memcpy(&suggested, reinterpret_cast<const void*>(lparam), sizeof(suggested));
    native_->SetWindowRect(suggested);
  }
  native_->Invalidate(nullptr);
  return 0;
}

intptr_t WindowImplBase::OnClose(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

intptr_t WindowImplBase::OnDestroy(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

intptr_t WindowImplBase::OnNcHitTest(uint32_t /*message*/,
                                     uintptr_t /*wparam*/,
                                     intptr_t lparam,
                                     bool& handled) {
  handled = true;
  if (native_ == nullptr)
    return HTCLIENT;
  // The skin's areas are in skin units: compare there.
  UiPoint point =
      m_PaintManager.ClientToSkin(native_->ScreenToClient({LParamX(lparam), LParamY(lparam)}));
  UiRect client = m_PaintManager.GetSkinClientRect();
  if (!native_->IsZoomed()) {
    UiRect box = m_PaintManager.GetSizeBox();
    bool left = point.x < client.left + box.left;
    bool right = point.x >= client.right - box.right;
    if (point.y < client.top + box.top)
      return left ? HTTOPLEFT : (right ? HTTOPRIGHT : HTTOP);
    if (point.y >= client.bottom - box.bottom)
      return left ? HTBOTTOMLEFT : (right ? HTBOTTOMRIGHT : HTBOTTOM);
    if (left)
      return HTLEFT;
    if (right)
      return HTRIGHT;
  }
  UiRect caption = m_PaintManager.GetCaptionRect();
  if (point.x >= client.left + caption.left && point.x < client.right - caption.right &&
      point.y >= caption.top && point.y < caption.bottom) {
    CControlUI* control = m_PaintManager.FindControl(point);
    if (control != nullptr) {
      CDuiString kind = control->GetClass();
      static const char16_t* const kTakesInput[] = {u"ButtonUI",    u"OptionUI",   u"TextUI",
                                                    u"HyperLinkUI", u"ProgressUI", u"SliderUI"};
      bool takes_input = false;
      for (const char16_t* name : kTakesInput)
        takes_input = takes_input || kind.CompareNoCase(name) == 0;
      if (!takes_input)
        return HTCAPTION;
    }
  }
  return HTCLIENT;
}

intptr_t WindowImplBase::OnSysCommand(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

intptr_t WindowImplBase::OnSize(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

intptr_t WindowImplBase::OnLButtonDown(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

intptr_t WindowImplBase::OnLButtonUp(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

intptr_t WindowImplBase::OnMouseMove(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

intptr_t WindowImplBase::HandleCustomMessage(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

intptr_t WindowImplBase::HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  bool handled = true;
  intptr_t result = 0;
  switch (message) {
    case WM_CREATE:
      result = OnCreate(message, wparam, lparam, handled);
      break;
    case WM_CLOSE:
      result = OnClose(message, wparam, lparam, handled);
      break;
    case WM_DESTROY:
      result = OnDestroy(message, wparam, lparam, handled);
      break;
    case WM_NCHITTEST:
      result = OnNcHitTest(message, wparam, lparam, handled);
      break;
    case WM_SYSCOMMAND:
      result = OnSysCommand(message, wparam, lparam, handled);
      break;
    case WM_SIZE:
      result = OnSize(message, wparam, lparam, handled);
      break;
    case WM_LBUTTONDOWN:
      result = OnLButtonDown(message, wparam, lparam, handled);
      break;
    case WM_LBUTTONUP:
      result = OnLButtonUp(message, wparam, lparam, handled);
      break;
    case WM_MOUSEMOVE:
      result = OnMouseMove(message, wparam, lparam, handled);
      break;
    case WM_DPICHANGED:
      result = OnDpiChanged(message, wparam, lparam, handled);
      break;
    case WM_NCCALCSIZE:
      // The skin draws the whole window: no system frame around the client area.
      result = 0;
      break;
    case WM_NCPAINT:
      result = 0;
      break;
    case WM_NCACTIVATE:
      // Keep the system from painting an active/inactive frame over the skin.
      result = wparam == 0 ? 1 : 0;
      break;
    default:
      handled = false;
      break;
  }
  if (handled)
    return result;
  result = HandleCustomMessage(message, wparam, lparam, handled);
  if (handled)
    return result;
  if (m_PaintManager.MessageHandler(message, wparam, lparam, result))
    return result;
  return CWindowWnd::HandleMessage(message, wparam, lparam);
}

}  // namespace DuiLib
