// CaptionHitTest on a window of its own (the headless backend on Linux, a real Win32 window
// under Wine), with a skin whose size box has a different width on every side and whose caption
// is inset from both sides, so that a side or an edge mixed up shows.

#include "uiext/caption_hit_test.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "duilib/ui_control.h"
#include "duilib/window_backend.h"
#include "support/test_support.h"
#ifndef _WIN32
#include "duilib/headless/headless_backend.h"
#endif

namespace DuiLib {
namespace {

// The classes the test takes as "takes a press itself".
const std::vector<const char16_t*> kInputClasses = {u"ButtonUI", u"OptionUI", u"TextUI",
                                                    u"SliderUI"};

// A control of a given class name: the framework has no option or slider of its own.
class ClassedControl : public CControlUI {
 public:
  explicit ClassedControl(const char16_t* kind) : kind_(kind) {}
  CDuiString GetClass() const override { return kind_.c_str(); }

 private:
  std::u16string kind_;
};

class CaptionWindow : public WindowImplBase {
 public:
  explicit CaptionWindow(std::u16string skin) : skin_(std::move(skin)) {}

  CControlUI* CreateControl(const char16_t* class_name) override {
    std::u16string tag = class_name;
    if (tag == u"FakeOption")
      return new ClassedControl(u"OptionUI");
    if (tag == u"FakeSlider")
      return new ClassedControl(u"sLiDeRuI");
    return nullptr;
  }

 protected:
  const char16_t* GetWindowClassName() const override { return u"CaptionHitTestWindow"; }
  CDuiString GetSkinFolder() override { return u""; }
  CDuiString GetSkinFile() override { return skin_.c_str(); }

 private:
  std::u16string skin_;
};

struct Case {
  UiPoint point;  // client coordinates
  intptr_t expected;
  const char* what;
};

class CaptionHitTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    SetWindowBackend(std::make_unique<HeadlessBackend>());
#endif
  }
  void TearDown() override {
    window_.reset();
#ifndef _WIN32
    ShutdownWindowBackend();
#endif
  }

  // Opens a window with |body| as its skin.
  void Open(const std::string& body) {
    std::u16string skin = dir_.Child(u"caption.xml");
    ASSERT_TRUE(halvex::test::WriteFileBytes(skin, body));
    window_ = std::make_unique<CaptionWindow>(skin);
    ASSERT_NE(window_->Create(0, u"caption hit test", WS_POPUP | WS_CLIPSIBLINGS, 0), 0u);
  }

  // CaptionHitTest for the client point |p|, given in screen coordinates as WM_NCHITTEST has it.
  intptr_t HitTest(UiPoint p) {
    UiPoint screen = window_->GetNativeWindow()->ClientToScreen(p);
    return CaptionHitTest(*window_, MakePointLParam(screen.x, screen.y), kInputClasses);
  }

  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.point.x) + "," +
                   std::to_string(c.point.y));
      EXPECT_EQ(HitTest(c.point), c.expected);
    }
  }

  halvex::test::ScopedTempDir dir_;
  std::unique_ptr<CaptionWindow> window_;
};

// A 400 x 200 window; size box 4 (left), 6 (top), 8 (right), 10 (bottom); caption from column
// 20 to column 350 (insets 20 and 50), rows 0 to 40. The caption row holds, from the left: a
// label (0-100), a button (100-140), an option (140-180), a text (180-220), a slider whose
// class is written in other letter case (220-260) and a plain control.
constexpr char kSkin[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,200" caption="20,0,50,40" sizebox="4,6,8,10">
  <VerticalLayout>
    <HorizontalLayout height="40">
      <Label name="title" width="100"/>
      <Button name="button" width="40"/>
      <FakeOption name="option" width="40"/>
      <Text name="text" width="40"/>
      <FakeSlider name="slider" width="40"/>
      <Control name="plain"/>
    </HorizontalLayout>
    <Button name="body"/>
  </VerticalLayout>
</Window>)";

TEST_F(CaptionHitTestTest, CaptionDragsExceptOverControlsThatTakeThePress) {
  Open(kSkin);
  Expect({
      {{60, 20}, HTCAPTION, "label"},
      {{120, 20}, HTCLIENT, "button"},
      {{160, 20}, HTCLIENT, "option"},
      {{200, 20}, HTCLIENT, "text"},
      {{240, 20}, HTCLIENT, "slider, class name in other letter case"},
      {{300, 20}, HTCAPTION, "plain control"},
      {{20, 20}, HTCAPTION, "first column of the caption"},
      {{19, 20}, HTCLIENT, "left of the caption's inset"},
      {{349, 20}, HTCAPTION, "last column of the caption"},
      {{350, 20}, HTCLIENT, "in the caption's right inset"},
      {{60, 6}, HTCAPTION, "first row below the top border"},
      {{60, 39}, HTCAPTION, "last caption row"},
      {{60, 40}, HTCLIENT, "first row below the caption"},
      {{200, 100}, HTCLIENT, "a button below the caption"},
  });
}

// The size box: left and top borders are as wide as the box says; right and bottom ones begin
// beyond the client edge minus the box (one pixel narrower), as the programs' windows have
// always had them.
TEST_F(CaptionHitTestTest, SizeBoxGivesBordersAndCorners) {
  Open(kSkin);
  Expect({
      {{0, 100}, HTLEFT, "left edge"},
      {{3, 100}, HTLEFT, "last column of the left border"},
      {{4, 100}, HTCLIENT, "first column inside the left border"},
      {{200, 0}, HTTOP, "top edge"},
      {{200, 5}, HTTOP, "last row of the top border, over the text"},
      {{200, 6}, HTCLIENT, "first row inside the top border, over the text"},
      {{399, 100}, HTRIGHT, "right edge"},
      {{393, 100}, HTRIGHT, "first column of the right border"},
      {{392, 100}, HTCLIENT, "last column inside the right border"},
      {{200, 199}, HTBOTTOM, "bottom edge"},
      {{200, 191}, HTBOTTOM, "first row of the bottom border"},
      {{200, 190}, HTCLIENT, "last row inside the bottom border"},
      {{0, 0}, HTTOPLEFT, "top-left corner"},
      {{3, 5}, HTTOPLEFT, "inner end of the top-left corner"},
      {{4, 5}, HTTOP, "top border beside the left one"},
      {{399, 0}, HTTOPRIGHT, "top-right corner"},
      {{0, 199}, HTBOTTOMLEFT, "bottom-left corner"},
      {{399, 199}, HTBOTTOMRIGHT, "bottom-right corner"},
      {{395, 20}, HTRIGHT, "right border beside the caption"},
  });
}

// Points outside the window (no platform asks about those for a press on the window; a hit
// test sent by hand may) count as lying beyond the edge they are past: that edge's border code,
// with a size box or without one, and never the caption.
TEST_F(CaptionHitTestTest, PointsOutsideTheWindow) {
  const std::vector<Case> outside = {
      {{-10, 100}, HTLEFT, "left of the window"}, {{450, 100}, HTRIGHT, "right of the window"},
      {{60, -5}, HTTOP, "above the caption"},     {{200, 250}, HTBOTTOM, "below the window"},
      {{-10, -10}, HTTOPLEFT, "above and left"},  {{450, 250}, HTBOTTOMRIGHT, "below and right"},
  };
  Open(kSkin);
  Expect(outside);
  Open(R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,200" caption="0,0,0,40" sizebox="0,0,0,0">
  <VerticalLayout><Label name="title" height="40"/><Control/></VerticalLayout>
</Window>)");
  Expect({
      {{0, 0}, HTCAPTION, "corner without a size box"},
      {{399, 39}, HTCAPTION, "last caption pixel"},
      {{-1, 20}, HTLEFT, "just left of the caption"},
      {{60, -1}, HTTOP, "just above the caption"},
  });
  Expect(outside);
}

// A maximised window has no borders to drag: the caption reaches the window's edges.
TEST_F(CaptionHitTestTest, MaximisedWindowSkipsTheBorders) {
  Open(kSkin);
  window_->GetNativeWindow()->Show(SW_MAXIMIZE);
  if (!window_->GetNativeWindow()->IsZoomed())
    GTEST_SKIP() << "this window backend does not maximise";
  Expect({
      {{60, 0}, HTCAPTION, "top edge over the label"},
      {{0, 100}, HTCLIENT, "left edge below the caption, where the border was"},
  });
}

// A window object without its native window answers client area.
TEST_F(CaptionHitTestTest, WindowNotCreatedIsClientArea) {
  CaptionWindow window(u"unused.xml");
  EXPECT_EQ(CaptionHitTest(window, MakePointLParam(0, 0), kInputClasses), HTCLIENT);
}

}  // namespace
}  // namespace DuiLib
