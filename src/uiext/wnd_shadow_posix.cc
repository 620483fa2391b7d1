// The shadow on Linux: not there yet. The X11 shadow (a click-through override-redirect window
// with a 32-bit ARGB visual, shown only while a compositing manager runs) belongs on the X11
// window backend. Until then Initialize reports no support, so RegisterShadowClass returns
// false and CWndShadow never calls anything else here: windows are shown without a shadow,
// exactly as on a Windows without UpdateLayeredWindow.

#include "uiext/wnd_shadow_platform.h"

namespace DuiLib {
namespace shadow_platform {

bool Initialize(void* /*instance*/) {
  return false;
}

WindowHandle CreateShadowWindow(WindowHandle /*parent*/) {
  return 0;
}
void DestroyShadowWindow(WindowHandle /*shadow*/) {}
void ShowShadowWindow(WindowHandle /*shadow*/, bool /*show*/) {}
void MoveShadowWindow(WindowHandle /*shadow*/, int /*x*/, int /*y*/) {}
WindowHandle GetShadowOwner(WindowHandle /*shadow*/) {
  return 0;
}
void SetShadowPicture(WindowHandle /*shadow*/,
                      int /*x*/,
                      int /*y*/,
                      int /*width*/,
                      int /*height*/,
                      const std::vector<uint32_t>& /*pixels*/) {}

ParentState GetParentState(WindowHandle /*parent*/) {
  return ParentState::kHidden;
}
bool GetWindowBounds(WindowHandle /*window*/, UiRect& /*bounds*/) {
  return false;
}
std::vector<std::pair<int, int>> GetShapeRowSpans(WindowHandle /*window*/,
                                                  int /*width*/,
                                                  int /*height*/) {
  return {};
}

intptr_t DefaultWindowProc(WindowHandle /*window*/,
                           uint32_t /*message*/,
                           uintptr_t /*wparam*/,
                           intptr_t /*lparam*/) {
  return 0;
}

}  // namespace shadow_platform
}  // namespace DuiLib
