#include "uiext/wnd_shadow.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include "duilib/dpi.h"
#include "duilib/message_layer.h"
#include "duilib/ui_types.h"
#include "uiext/wnd_shadow_platform.h"

namespace DuiLib {

namespace {

// Set once RegisterShadowClass has found the platform's support; until then nothing happens.
bool g_shadows_supported = false;

// Which shadow serves which parent: ParentWindowProc is shared by every parent and finds its
// shadow here. Never destroyed, so that a window object that lives until the process ends may
// still be torn down after the statics.
std::map<WindowHandle, CWndShadow*>& ShadowOfParent() {
  static auto* shadows = new std::map<WindowHandle, CWndShadow*>();
  return *shadows;
}

// Parents whose shadow object died while another procedure sat in front of ParentWindowProc:
// their messages still go on to the procedure the shadow had replaced.
std::map<WindowHandle, WindowProc>& OrphanedParents() {
  static auto* orphans = new std::map<WindowHandle, WindowProc>();
  return *orphans;
}

uint32_t LowWord(uint32_t value) {
  return value & 0xFFFF;
}
uint32_t HighWord(uint32_t value) {
  return (value >> 16) & 0xFFFF;
}

}  // namespace

CWndShadow::~CWndShadow() {
  auto& shadows = ShadowOfParent();
  for (auto it = shadows.begin(); it != shadows.end(); ++it) {
    if (it->second != this)
      continue;
    // The parent outlives this object: take ParentWindowProc out of its chain where that is
    // still possible, else let the chain skip the missing shadow.
    const WindowHandle parent = it->first;
    shadows.erase(it);
    if (GetWindowProc(parent) == &CWndShadow::ParentWindowProc)
      SetWindowProc(parent, previous_procedure_);
    else
      OrphanedParents()[parent] = previous_procedure_;
    if (shadow_window_ != kNoWindow)
      shadow_platform::DestroyShadowWindow(shadow_window_);
    break;
  }
}

bool CWndShadow::RegisterShadowClass(void* instance) {
  if (g_shadows_supported)
    return false;
  if (!shadow_platform::Initialize(instance))
    return false;
  g_shadows_supported = true;
  return true;
}

void CWndShadow::Attach(WindowHandle parent) {
  if (!g_shadows_supported)
    return;
  // Subclassing a parent twice would make ParentWindowProc its own previous procedure, and one
  // object serving two parents would send the first one's messages to the second's procedure.
  if ((status_ & ShadowEnabled) || ShadowOfParent().count(parent) != 0)
    return;
  const WindowHandle shadow = shadow_platform::CreateShadowWindow(parent);
  if (shadow == 0)
    return;  // |parent| is not a window
  ShadowOfParent()[parent] = this;
  shadow_window_ = shadow;

  switch (shadow_platform::GetParentState(parent)) {
    case shadow_platform::ParentState::kHidden:
      // The usual case: Attach runs while the skin is loaded, before the parent is shown.
      status_ = ShadowEnabled;
      break;
    case shadow_platform::ParentState::kMinimizedOrMaximized:
      status_ = ShadowEnabled | ParentVisible;
      break;
    case shadow_platform::ParentState::kShown:
      status_ = ShadowEnabled | ShadowVisible | ParentVisible;
      shadow_platform::ShowShadowWindow(shadow_window_, true);
      Redraw(parent);
      break;
  }
  previous_procedure_ = SetWindowProc(parent, &CWndShadow::ParentWindowProc);
}

void CWndShadow::SetShadowSize(int8_t size) {
  size_ = size;
  if (status_ & ShadowVisible)
    Redraw(shadow_platform::GetShadowOwner(shadow_window_));
}

void CWndShadow::SetOffset(int8_t x_offset, int8_t y_offset) {
  x_offset_ = x_offset;
  y_offset_ = y_offset;
  if (status_ & ShadowVisible)
    Redraw(shadow_platform::GetShadowOwner(shadow_window_));
}

void CWndShadow::SetScale(double scale) {
  if (!(scale > 0) || scale == scale_)
    return;
  scale_ = scale;
  if (status_ & ShadowVisible)
    Redraw(shadow_platform::GetShadowOwner(shadow_window_));
}

namespace {

// A size at |scale|, kept within the picture's own parameter range.
template <typename T>
T ScaledParam(T value, double scale) {
  const int scaled = ScaleValue(value, scale);
  return static_cast<T>(std::clamp<int>(scaled, std::numeric_limits<T>::min(),
                                        std::numeric_limits<T>::max()));
}

}  // namespace

int CWndShadow::ScaledSize() const {
  return ScaledParam(size_, scale_);
}

int CWndShadow::ScaledXOffset() const {
  return ScaledParam(x_offset_, scale_);
}

int CWndShadow::ScaledYOffset() const {
  return ScaledParam(y_offset_, scale_);
}

void CWndShadow::Redraw(WindowHandle parent) {
  if (!g_shadows_supported || shadow_window_ == kNoWindow)
    return;
  UiRect bounds;
  if (!shadow_platform::GetWindowBounds(parent, bounds))
    return;
  const int width = bounds.GetWidth();
  const int height = bounds.GetHeight();
  const std::vector<uint32_t> pixels = halvex::BuildShadowBitmap(
      width, height, shadow_platform::GetShapeRowSpans(parent, width, height), Params());
  if (pixels.empty())
    return;  // a negative size larger than the parent leaves no picture at all
  const int size = ScaledSize();
  shadow_platform::SetShadowPicture(shadow_window_, bounds.left + ScaledXOffset() - size,
                                    bounds.top + ScaledYOffset() - size, width + 2 * size,
                                    height + 2 * size, pixels);
}

intptr_t HALVEX_CALLBACK CWndShadow::ParentWindowProc(WindowHandle window,
                                                      uint32_t message,
                                                      uintptr_t wparam,
                                                      intptr_t lparam) {
  auto& shadows = ShadowOfParent();
  const auto it = shadows.find(window);
  if (it == shadows.end()) {
    auto& orphans = OrphanedParents();
    const auto orphan = orphans.find(window);
    if (orphan == orphans.end())
      return shadow_platform::DefaultWindowProc(window, message, wparam, lparam);
    const WindowProc previous = orphan->second;
    if (message == WM_NCDESTROY)
      orphans.erase(orphan);
    return CallWindowProcedure(previous, window, message, wparam, lparam);
  }
  // The previous procedure may end the life of the window object holding this shadow (it
  // deletes itself after WM_NCDESTROY): nothing of the shadow is touched after the call.
  CWndShadow* shadow = it->second;
  const WindowProc previous = shadow->previous_procedure_;
  shadow->OnParentMessage(window, message, wparam, lparam);
  return CallWindowProcedure(previous, window, message, wparam, lparam);
}

void CWndShadow::OnParentMessage(WindowHandle parent,
                                 uint32_t message,
                                 uintptr_t wparam,
                                 intptr_t lparam) {
  switch (message) {
    case WM_DESTROY:
      shadow_platform::DestroyShadowWindow(shadow_window_);
      shadow_window_ = kNoWindow;
      break;

    case WM_MOVE: {
      // A move keeps the picture; only the window follows.
      UiRect bounds;
      if ((status_ & ShadowVisible) && shadow_platform::GetWindowBounds(parent, bounds)) {
        shadow_platform::MoveShadowWindow(shadow_window_,
                                          bounds.left + ScaledXOffset() - ScaledSize(),
                                          bounds.top + ScaledYOffset() - ScaledSize());
      }
      break;
    }

    case WM_SIZE:
      if (!(status_ & ShadowEnabled))
        break;
      if (wparam == SIZE_MAXIMIZED || wparam == SIZE_MINIMIZED) {
        HideShadow();
      } else if (status_ & ParentVisible) {
        // A parent that shrank is drawn at once: nothing new of it has to be painted first. One
        // that grew is drawn at its next paint, so a resize drag does not rebuild the picture at
        // every intermediate size.
        const uint32_t size = static_cast<uint32_t>(lparam);
        if (LowWord(size) <= LowWord(last_size_) && HighWord(size) <= HighWord(last_size_))
          Redraw(parent);
        else
          UpdatePending = true;
        if (!(status_ & ShadowVisible))
          ShowShadow();
      }
      last_size_ = static_cast<uint32_t>(lparam);
      break;

    case WM_DPICHANGED:
      // The parent is about to take its size at the new DPI; the picture follows at its paint.
      scale_ = ScaleForDpi(static_cast<int>(wparam & 0xFFFF));
      UpdatePending = true;
      break;

    case WM_PAINT:
      if (UpdatePending) {
        Redraw(parent);
        UpdatePending = false;
      }
      break;

    case WM_SHOWWINDOW:
      if (!(status_ & ShadowEnabled))
        break;
      if (wparam == 0) {
        HideShadow();
        status_ &= ~ParentVisible;
      } else if (!(status_ & ParentVisible)) {
        // The picture waits for the parent's first paint.
        UpdatePending = true;
        ShowShadow();
        status_ |= ParentVisible;
      }
      break;

    case WM_NCDESTROY:
      ShadowOfParent().erase(parent);
      break;

    case WM_SYSCOMMAND:
      if (wparam == SC_MAXIMIZE || wparam == SC_MINIMIZE)
        HideShadow();
      break;

    case WM_EXITSIZEMOVE:
      if (status_ & ShadowVisible)
        Redraw(parent);
      break;
  }
}

void CWndShadow::ShowShadow() {
  shadow_platform::ShowShadowWindow(shadow_window_, true);
  status_ |= ShadowVisible;
}

void CWndShadow::HideShadow() {
  shadow_platform::ShowShadowWindow(shadow_window_, false);
  status_ &= ~ShadowVisible;
}

halvex::ShadowParams CWndShadow::Params() const {
  halvex::ShadowParams params;
  params.darkness = darkness_;
  params.sharpness = ScaledParam(sharpness_, scale_);
  params.size = ScaledParam(size_, scale_);
  params.x_offset = ScaledParam(x_offset_, scale_);
  params.y_offset = ScaledParam(y_offset_, scale_);
  params.color = color_;
  return params;
}

}  // namespace DuiLib
