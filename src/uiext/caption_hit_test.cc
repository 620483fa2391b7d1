#include "uiext/caption_hit_test.h"

#include "duilib/dui_string.h"
#include "duilib/message_layer.h"
#include "duilib/ui_control.h"
#include "duilib/ui_manager.h"
#include "duilib/window_backend.h"

namespace DuiLib {

intptr_t CaptionHitTest(WindowImplBase& window,
                        intptr_t lparam,
                        const std::vector<const char16_t*>& input_classes) {
  NativeWindow* native = window.GetNativeWindow();
  if (native == nullptr)
    return HTCLIENT;
  CPaintManagerUI& manager = window.GetPaintManager();
  // The skin's areas are in skin units: compare there.
  UiPoint point = manager.ClientToSkin(native->ScreenToClient({LParamX(lparam), LParamY(lparam)}));
  UiRect client = manager.GetSkinClientRect();
  if (!native->IsZoomed()) {
    UiRect box = manager.GetSizeBox();
    bool left = point.x < client.left + box.left;
    bool right = point.x > client.right - box.right;
    if (point.y < client.top + box.top)
      return left ? HTTOPLEFT : (right ? HTTOPRIGHT : HTTOP);
    if (point.y > client.bottom - box.bottom)
      return left ? HTBOTTOMLEFT : (right ? HTBOTTOMRIGHT : HTBOTTOM);
    if (left)
      return HTLEFT;
    if (right)
      return HTRIGHT;
  }
  UiRect caption = manager.GetCaptionRect();
  if (point.x >= client.left + caption.left && point.x < client.right - caption.right &&
      point.y >= caption.top && point.y < caption.bottom) {
    if (CControlUI* control = manager.FindControl(point)) {
      CDuiString kind = control->GetClass();
      for (const char16_t* name : input_classes) {
        if (kind.CompareNoCase(name) == 0)
          return HTCLIENT;
      }
      return HTCAPTION;
    }
  }
  return HTCLIENT;
}

}  // namespace DuiLib
