/*
 * Implements the per-window manager and its process-wide statics. Window messages enter through
 * MessageHandler, which converts client pixels to skin units, hit-tests the laid-out tree and
 * turns the results into control events through SendEvent. hot_, pushed_ and focus_ record the
 * control under the pointer, the one holding the capture and the focused button. Layout is lazy:
 * need_layout_ or a new client size makes the next paint or hit test position the root again.
 * Images stay cached by full path until the scale changes, and ReapObjects keeps the three
 * pointers from outliving their controls.
 */
#include "duilib/ui_manager.h"

#include <algorithm>

#include "common/paths.h"
#include "common/platform.h"
#include "duilib/dpi.h"
#include "duilib/key_state.h"
#include "duilib/message_layer.h"
#include "duilib/ui_button.h"
#include "duilib/ui_container.h"
#include "duilib/window_backend.h"

namespace DuiLib {

namespace {

InstanceHandle g_instance = nullptr;
// Allocated once and never destroyed, so the path stays usable even while other statics are being
// torn down.
CDuiString& ResourcePath() {
  static CDuiString* path = new CDuiString();
  return *path;
}

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

// A leading slash or backslash, or a colon as the second character as in "C:...", counts as
// absolute; "img/a.png" does not.
bool IsAbsolutePath(const CDuiString& path) {
  if (path.IsEmpty())
    return false;
  if (IsSeparator(path.GetAt(0)))
    return true;
  return path.GetLength() >= 2 && path.GetAt(1) == u':';
}

// Hands |control| one input event of |type| at client |point|, with the window message's own
// parameters (none for the hot-control changes, which have no message of their own).
void SendEvent(CControlUI* control,
               int type,
               UiPoint point,
               uintptr_t wparam = 0,
               intptr_t lparam = 0) {
  TEventUI event;
  event.Type = type;
  event.pSender = control;
  event.ptMouse = point;
  event.wParam = wparam;
  event.lParam = lparam;
  control->DoEvent(event);
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() {
  accessible_.reset();
  // The controls' destructors call ReapObjects; nothing of the mouse state may outlive them.
  hot_ = nullptr;
  pushed_ = nullptr;
  focus_ = nullptr;
  root_.reset();
}

void CPaintManagerUI::SetInstance(InstanceHandle instance) {
  g_instance = instance;
}

InstanceHandle CPaintManagerUI::GetInstance() {
  return g_instance;
}

CDuiString CPaintManagerUI::GetInstancePath() {
  return CDuiString(halvex::GetModuleFolder());
}

void CPaintManagerUI::SetResourcePath(const char16_t* path) {
  CDuiString value(path);
  // Example: "skin" gets the platform separator appended, while "skin/" is kept as is; an empty
  // path stays empty, so names resolve unchanged.
  if (!value.IsEmpty() && !IsSeparator(value.GetAt(value.GetLength() - 1)))
    value += halvex::kPathSeparator;
  ResourcePath() = value;
}

CDuiString CPaintManagerUI::GetResourcePath() {
  return ResourcePath();
}

void CPaintManagerUI::MessageLoop() {
  GetWindowBackend()->RunMessageLoop();
}

void CPaintManagerUI::Term() {
  ShutdownWindowBackend();
}

void CPaintManagerUI::Init(NativeWindow* native) {
  native_ = native;
  // Only the first Init creates the bridge; a later call rebinds the window but keeps it.
  if (accessible_ == nullptr)
    accessible_ = CreateAccessibleBridge(this);
}

void CPaintManagerUI::NotifyAccessible(CControlUI* control, AccessibleEvent event) {
  if (accessible_ != nullptr && control != nullptr)
    accessible_->Notify(control, event);
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  if (root == nullptr)
    return false;
  // Cleared before the old tree is deleted, so the dying controls' ReapObjects calls find nothing
  // to match.
  hot_ = nullptr;
  pushed_ = nullptr;
  focus_ = nullptr;
  root_.reset(root);
  root_->SetManager(this, nullptr);
  // Layout waits for the next paint or hit test; the full invalidate makes that paint happen.
  need_layout_ = true;
  if (native_ != nullptr)
    native_->Invalidate(nullptr);
  return true;
}

CControlUI* CPaintManagerUI::FindControl(const char16_t* name) const {
  if (root_ == nullptr || name == nullptr || *name == 0)
    return nullptr;
  return root_->FindControlByName(name);
}

CControlUI* CPaintManagerUI::FindControl(UiPoint client_point) const {
  if (root_ == nullptr)
    return nullptr;
  // Lays out first so the hit test uses positions for the current client size.
  const_cast<CPaintManagerUI*>(this)->LayoutIfNeeded();
  return root_->FindControlAt(client_point);
}

void CPaintManagerUI::AddFont(int id, const FontSpec& font, bool is_default) {
  // The first font added becomes the default even without is_default; a later is_default font
  // replaces it.
  if (fonts_.empty() || is_default)
    default_font_ = font;
  fonts_[id] = font;
}

const FontSpec& CPaintManagerUI::GetFont(int id) const {
  auto it = fonts_.find(id);
  return it != fonts_.end() ? it->second : default_font_;
}

const Image* CPaintManagerUI::GetImage(const char16_t* file) {
  CDuiString name(file);
  if (name.IsEmpty())
    return nullptr;
  // The cache key is the resolved full path, not the name as given.
  CDuiString path = IsAbsolutePath(name) ? name : GetResourcePath() + name;
  auto it = images_.find(path.str());
  if (it != images_.end())
    return it->second.get();
  auto image = std::make_unique<Image>();
  if (!LoadSkinImage(path.str(), scale_, image.get()))
    image.reset();  // remembered as missing: one failed load, not one per paint
  const Image* result = image.get();
  images_[path.str()] = std::move(image);
  return result;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (notifier != nullptr &&
      std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end()) {
    notifiers_.push_back(notifier);
  }
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier), notifiers_.end());
}

void CPaintManagerUI::SendNotify(CControlUI* control,
                                 const char16_t* type,
                                 uintptr_t wparam,
                                 intptr_t lparam) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = control;
  msg.wParam = wparam;
  msg.lParam = lparam;
  // A notifier may remove itself (or end the window) while being told.
  std::vector<INotifyUI*> notifiers = notifiers_;
  for (INotifyUI* notifier : notifiers)
    notifier->Notify(msg);
}

void CPaintManagerUI::Invalidate(const UiRect& rect) {
  if (native_ != nullptr && !rect.IsEmpty()) {
    UiRect client = SkinToClient(rect);
    native_->Invalidate(&client);
  }
}

void CPaintManagerUI::SetScale(double scale) {
  // Rejects zero, negatives and NaN, since NaN fails every comparison; an unchanged scale keeps
  // the cache and layout.
  if (!(scale > 0) || scale == scale_)
    return;
  scale_ = scale;
  // The images were decoded for the old scale, so all of them are dropped and reloaded on demand.
  images_.clear();
  need_layout_ = true;
  if (native_ != nullptr)
    native_->Invalidate(nullptr);
}

UiRect CPaintManagerUI::SkinToClient(const UiRect& rect) const {
  return ScaleRect(rect, scale_);
}

UiPoint CPaintManagerUI::ClientToSkin(UiPoint client_point) const {
  return UnscalePoint(client_point, scale_);
}

UiRect CPaintManagerUI::GetSkinClientRect() const {
  if (native_ == nullptr)
    return {0, 0, init_size_.cx, init_size_.cy};
  UiRect client = native_->GetClientRect();
  // The whole units that fit: the last one may end a pixel short of the window's edge.
  UiPoint end = UnscalePoint({client.right, client.bottom}, scale_);
  return scale_ == 1.0 ? client : UiRect{0, 0, end.x, end.y};
}

void CPaintManagerUI::LayoutIfNeeded() {
  if (root_ == nullptr)
    return;
  UiRect client = GetSkinClientRect();
  UiSize size{client.GetWidth(), client.GetHeight()};
  // Lays out again when flagged, or when the client size in skin units differs from the last
  // layout.
  if (!need_layout_ && size.cx == laid_out_size_.cx && size.cy == laid_out_size_.cy)
    return;
  need_layout_ = false;
  laid_out_size_ = size;
  root_->SetPos({0, 0, size.cx, size.cy});
}

void CPaintManagerUI::Paint(Canvas* canvas, const UiRect& dirty) {
  if (canvas == nullptr || root_ == nullptr || dirty.IsEmpty())
    return;
  LayoutIfNeeded();
  // The clip is in client pixels on the device canvas, set before any scaling.
  canvas->PushClip(dirty);
  // At scale 1 the tree paints straight onto the device canvas. Otherwise it paints through a
  // scaled canvas, with the dirty rect turned into skin units.
  if (scale_ == 1.0) {
    root_->DoPaint(canvas, dirty);
  } else {
    std::unique_ptr<Canvas> scaled = CreateScaledCanvas(canvas, scale_);
    root_->DoPaint(scaled.get(), UnscaleRectOut(dirty, scale_));
  }
  canvas->PopClip();
}

void CPaintManagerUI::ReapObjects(CControlUI* control) {
  if (hot_ == control)
    hot_ = nullptr;
  if (pushed_ == control)
    pushed_ = nullptr;
  if (focus_ == control)
    focus_ = nullptr;
}

namespace {

// Depth-first, parent before children, in each container's item order; a hidden or disabled
// control cuts off its whole subtree.
void CollectFocusable(CControlUI* control, std::vector<CControlUI*>* order) {
  if (control == nullptr || !control->IsVisible() || !control->IsEnabled())
    return;
  if (CPaintManagerUI::CanFocus(control))
    order->push_back(control);
  // Containers are recognised by their "Container" interface; any other control ends the walk at
  // itself.
  auto* container = static_cast<CContainerUI*>(control->GetInterface(u"Container"));
  if (container == nullptr)
    return;
  for (int i = 0; i < container->GetCount(); ++i)
    CollectFocusable(container->GetItemAt(i), order);
}

}  // namespace

bool CPaintManagerUI::CanFocus(const CControlUI* control) {
  if (control == nullptr ||
      const_cast<CControlUI*>(control)->GetInterface(u"Button") == nullptr) {
    return false;
  }
  // A button on a hidden page (or in a disabled container) is as good as gone.
  for (const CControlUI* c = control; c != nullptr; c = c->GetParent()) {
    if (!c->IsVisible() || !c->IsEnabled())
      return false;
  }
  return true;
}

std::vector<CControlUI*> CPaintManagerUI::GetFocusOrder() const {
  std::vector<CControlUI*> order;
  CollectFocusable(root_.get(), &order);
  return order;
}

CControlUI* CPaintManagerUI::GetFocus() const {
  // focus_ itself is kept while the button is unfocusable, so it counts again once shown and
  // enabled.
  return CanFocus(focus_) ? focus_ : nullptr;
}

bool CPaintManagerUI::SetFocus(CControlUI* control) {
  if (control != nullptr && !CanFocus(control))
    return false;
  if (control == focus_)
    return true;
  CControlUI* old = focus_;
  // focus_ changes before the events, so the kill and set handlers already see the new focus. Null
  // clears the focus and sends only the kill event.
  focus_ = control;
  if (old != nullptr) {
    // {-1, -1}: keyboard focus events carry no pointer position.
    SendEvent(old, UIEVENT_KILLFOCUS, {-1, -1});
    old->Invalidate();
  }
  if (control != nullptr) {
    SendEvent(control, UIEVENT_SETFOCUS, {-1, -1});
    control->Invalidate();
    NotifyAccessible(control, AccessibleEvent::kFocus);
  }
  return true;
}

void CPaintManagerUI::MoveFocus(bool forward) {
  std::vector<CControlUI*> order = GetFocusOrder();
  if (order.empty())
    return;
  CControlUI* current = GetFocus();
  auto it = std::find(order.begin(), order.end(), current);
  CControlUI* next = nullptr;
  // With no current focus, Tab starts at the first button and Shift+Tab at the last.
  if (it == order.end()) {
    next = forward ? order.front() : order.back();
  } else {
    size_t index = static_cast<size_t>(it - order.begin());
    size_t count = order.size();
    // Wraps around: with 3 buttons, forward from index 2 gives (2+1)%3 = 0, and backward from
    // index 0 gives (0+3-1)%3 = 2.
    next = order[forward ? (index + 1) % count : (index + count - 1) % count];
  }
  focus_mark_shown_ = true;
  SetFocus(next);
  // The only button keeps the focus, and now shows it.
  next->Invalidate();
}

bool CPaintManagerUI::PressButton(CControlUI* control) {
  if (!CanFocus(control))
    return false;
  // CanFocus has already required the "Button" interface.
  auto* button = static_cast<CButtonUI*>(control->GetInterface(u"Button"));
  return button != nullptr && button->Activate();
}

bool CPaintManagerUI::HandleKeyDown(int virtual_key) {
  switch (virtual_key) {
    case VK_TAB:
      // Ctrl+Tab and Alt+Tab are left unhandled for the caller.
      if (IsControlDown() || IsAltDown())
        return false;
      MoveFocus(!IsShiftDown());
      return true;
    case VK_RETURN: {
      CControlUI* target = GetFocus();
      // Enter falls back to the default button only when no button has the focus.
      if (target == nullptr && !default_button_.IsEmpty())
        target = FindControl(default_button_);
      // May end the window: nothing after it.
      return PressButton(target);
    }
    case VK_SPACE:
      if (CControlUI* focus = GetFocus()) {
        // Space only tells the focused control the key went down; the press comes on release in
        // HandleKeyUp.
        SendEvent(focus, UIEVENT_KEYDOWN, {-1, -1}, static_cast<uintptr_t>(virtual_key));
        return true;
      }
      return false;
    case VK_ESCAPE:
      if (cancel_button_.IsEmpty())
        return false;
      return PressButton(FindControl(cancel_button_));
    default:
      return false;
  }
}

bool CPaintManagerUI::HandleKeyUp(int virtual_key) {
  if (virtual_key != VK_SPACE)
    return false;
  CControlUI* focus = GetFocus();
  if (focus == nullptr)
    return false;
  // The button clicks on the release; that may end the window.
  SendEvent(focus, UIEVENT_KEYUP, {-1, -1}, static_cast<uintptr_t>(virtual_key));
  return true;
}

void CPaintManagerUI::SetHot(CControlUI* control, UiPoint point) {
  if (control == hot_)
    return;
  CControlUI* old = hot_;
  hot_ = control;
  if (old != nullptr)
    SendEvent(old, UIEVENT_MOUSELEAVE, point);
  // The leave handler may change hot_ again, so the enter event goes out only if control is still
  // hot.
  if (hot_ != nullptr && hot_ == control)
    SendEvent(control, UIEVENT_MOUSEENTER, point);
}

bool CPaintManagerUI::MessageHandler(uint32_t message,
                                     uintptr_t wparam,
                                     intptr_t lparam,
                                     intptr_t& result) {
  result = 0;
  switch (message) {
    case WM_PAINT: {
      if (native_ == nullptr)
        return false;
      UiRect dirty;
      if (Canvas* canvas = native_->BeginPaint(&dirty)) {
        Paint(canvas, dirty);
        native_->EndPaint();
      }
      return true;
    }
    case WM_ERASEBKGND:
      // Every pixel is painted from the offscreen buffer: erasing would only flicker.
      result = 1;
      return true;
    case WM_SIZE:
      // Returns false so the window's own size handling still runs.
      need_layout_ = true;
      if (native_ != nullptr)
        native_->Invalidate(nullptr);
      return false;
    case WM_MOUSEMOVE: {
      UiPoint point = ClientToSkin({LParamX(lparam), LParamY(lparam)});
      if (pushed_ != nullptr) {
        // Captured: moves go to the pressed control wherever the pointer is.
        SendEvent(pushed_, UIEVENT_MOUSEMOVE, point, wparam, lparam);
        return true;
      }
      CControlUI* control = FindControl(point);
      // A disabled control under the pointer counts as none, so it never becomes hot.
      if (control != nullptr && !control->IsEnabled())
        control = nullptr;
      SetHot(control, point);
      if (hot_ != nullptr)
        SendEvent(hot_, UIEVENT_MOUSEMOVE, point, wparam, lparam);
      return true;
    }
    case WM_MOUSELEAVE:
      // While a control is pressed, it stays hot until the button is released.
      if (pushed_ == nullptr)
        SetHot(nullptr, {-1, -1});
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      UiPoint point = ClientToSkin({LParamX(lparam), LParamY(lparam)});
      CControlUI* control = FindControl(point);
      // A press outside any enabled control is swallowed without an event.
      if (control == nullptr || !control->IsEnabled())
        return true;
      // A button takes the focus from the mouse as from Tab (its mark shows only once the
      // keyboard has been used).
      if (CanFocus(control))
        SetFocus(control);
      // pushed_ and the capture make later moves and the release go to this control, even off its
      // bounds.
      pushed_ = control;
      SetHot(control, point);
      if (native_ != nullptr)
        native_->SetCapture(true);
      SendEvent(control, message == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK, point,
                wparam, lparam);
      return true;
    }
    case WM_LBUTTONUP: {
      UiPoint point = ClientToSkin({LParamX(lparam), LParamY(lparam)});
      CControlUI* control = pushed_;
      if (control == nullptr)
        return true;
      // The pressed state and the capture are released before the event, since its handler may end
      // the window.
      pushed_ = nullptr;
      if (native_ != nullptr)
        native_->SetCapture(false);
      // May notify "click", which may end the window: return at once afterwards.
      SendEvent(control, UIEVENT_BUTTONUP, point, wparam, lparam);
      return true;
    }
    case WM_KEYDOWN:
      return HandleKeyDown(static_cast<int>(wparam));
    case WM_KEYUP:
      return HandleKeyUp(static_cast<int>(wparam));
    case WM_KILLFOCUS:
      // The keyboard went elsewhere: a Space held on a button is no press any more.
      if (focus_ != nullptr)
        SendEvent(focus_, UIEVENT_KILLFOCUS, {-1, -1});
      // focus_ is not cleared, and false lets default processing run.
      return false;
    default:
      // Any other message goes to the accessibility bridge when there is one.
      return accessible_ != nullptr &&
             accessible_->HandleMessage(message, wparam, lparam, result);
  }
}

}  // namespace DuiLib
