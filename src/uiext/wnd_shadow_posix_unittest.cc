// Linux has no shadow yet: every window must come out exactly as without one.

#include "uiext/wnd_shadow.h"

#include <gtest/gtest.h>

#include "duilib/message_loop.h"
#include "duilib/window_messages.h"
#include "duilib/window_proc.h"

namespace DuiLib {
namespace {

class CountingTarget : public MessageTarget {
 public:
  void HandleMessage(uint32_t, uintptr_t, intptr_t) override { ++messages; }
  int messages = 0;
};

TEST(WndShadowPosixTest, WithoutSupportWindowsAreLeftAlone) {
  EXPECT_FALSE(CWndShadow::RegisterShadowClass(nullptr));
  EXPECT_FALSE(CWndShadow::RegisterShadowClass(nullptr));

  CountingTarget target;
  const WindowHandle window = CreateMessageWindow(&target);
  ASSERT_NE(window, 0u);
  const WindowProc own = GetWindowProc(window);
  {
    CWndShadow shadow;
    shadow.Attach(window);
    shadow.SetShadowSize(4);
    shadow.SetOffset(0, 0);
    shadow.Redraw(window);
    // Not subclassed: the window's own procedure still receives its messages directly.
    EXPECT_EQ(GetWindowProc(window), own);
    SendMessageTo(window, WM_USER + 1, 0, 0);
    SendMessageTo(window, WM_SIZE, SIZE_RESTORED, MakePointLParam(100, 80));
    EXPECT_EQ(target.messages, 2);
  }
  EXPECT_EQ(GetWindowProc(window), own);
  DestroyMessageWindow(window);
}

}  // namespace
}  // namespace DuiLib
