// The portable core without a window: layout, hit-testing, mouse dispatch and clicks, the
// progress bar and the tab layout, driven through the paint manager's message handling.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duilib/ui_lib.h"

namespace DuiLib {
namespace {

// One child of a layout under test.
struct Child {
  Child(int w = 0,
        int h = 0,
        UiRect pad = {},
        bool shown = true,
        bool floating = false,
        UiRect place = {})
      : width(w), height(h), padding(pad), visible(shown), is_float(floating), float_pos(place) {}
  int width;  // fixed size; 0 = share the rest
  int height;
  UiRect padding;
  bool visible;
  bool is_float;
  UiRect float_pos;
};

TEST(LayoutTest, StacksKeepFixedSizesAndShareTheRest) {
  struct Case {
    const char* name;
    bool vertical;
    UiRect pos;
    UiRect inset;
    int child_padding;
    std::vector<Child> children;
    std::vector<UiRect> expected;
  };
  const Case kCases[] = {
      {"vertical: fixed, flexible, fixed",
       true,
       {0, 0, 100, 200},
       {},
       0,
       {{0, 40}, {}, {0, 20}},
       {{0, 0, 100, 40}, {0, 40, 100, 180}, {0, 180, 100, 200}}},
      {"vertical: the last flexible child takes the remainder",
       true,
       {0, 0, 10, 101},
       {},
       0,
       {{}, {}},
       {{0, 0, 10, 50}, {0, 50, 10, 101}}},
      {"vertical: inset, padding and child padding",
       true,
       {10, 20, 110, 220},
       {5, 6, 7, 8},
       4,
       {{0, 30, {1, 2, 3, 4}}, {}},
       // inner area x 15..103, y 26..212; first: 2 above, 30 high, 4 below; gap 4
       {{16, 28, 100, 58}, {15, 66, 103, 212}}},
      {"vertical: a narrower fixed width sits at the left",
       true,
       {0, 0, 100, 100},
       {},
       0,
       {{30, 10}, {150, 10}},
       {{0, 0, 30, 10}, {0, 10, 100, 20}}},
      {"vertical: hidden children take no room",
       true,
       {0, 0, 50, 100},
       {},
       5,
       {{0, 30}, {0, 30, {}, false}, {}},
       {{0, 0, 50, 30}, {}, {0, 35, 50, 100}}},
      {"vertical: fixed sizes larger than the room leave flexible ones empty",
       true,
       {0, 0, 50, 100},
       {},
       0,
       {{0, 80}, {}, {0, 80}},
       {{0, 0, 50, 80}, {0, 80, 50, 80}, {0, 80, 50, 160}}},
      {"horizontal: caption row",
       false,
       {0, 0, 480, 44},
       {14, 0, 0, 0},
       0,
       {{28, 28, {0, 8, 0, 8}}, {0, 0, {10, 0, 0, 0}}, {44, 0}},
       {{14, 8, 42, 36}, {52, 0, 436, 44}, {436, 0, 480, 44}}},
      {"horizontal: float child placed from the container's corner",
       false,
       {100, 50, 300, 90},
       {},
       0,
       {{}, {20, 10, {}, true, true, {5, 6, 25, 16}}},
       {{100, 50, 300, 90}, {105, 56, 125, 66}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CContainerUI* layout = c.vertical ? static_cast<CContainerUI*>(new CVerticalLayoutUI)
                                      : static_cast<CContainerUI*>(new CHorizontalLayoutUI);
    std::unique_ptr<CContainerUI> owner(layout);
    layout->SetInset(c.inset);
    layout->SetChildPadding(c.child_padding);
    std::vector<CControlUI*> items;
    for (const Child& wanted : c.children) {
      auto* item = new CControlUI;
      item->SetFixedWidth(wanted.width);
      item->SetFixedHeight(wanted.height);
      item->SetPadding(wanted.padding);
      item->SetVisible(wanted.visible);
      item->SetFloat(wanted.is_float);
      item->SetFloatPos(wanted.float_pos);
      layout->Add(item);
      items.push_back(item);
    }
    layout->SetPos(c.pos);
    ASSERT_EQ(items.size(), c.expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(i);
      if (!c.children[i].visible)
        continue;
      const UiRect& got = items[i]->GetPos();
      const UiRect& want = c.expected[i];
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.right, want.right);
      EXPECT_EQ(got.bottom, want.bottom);
    }
  }
}

// A small window's control tree in a paint manager without a native window.
class ManagerTest : public ::testing::Test, public INotifyUI {
 protected:
  void SetUp() override {
    manager_.AddNotifier(this);
    CDialogBuilder builder;
    CControlUI* root = builder.CreateFromText(R"(<Window size="200,100" caption="0,0,0,30">
        <VerticalLayout name="root">
          <HorizontalLayout name="caption" height="30">
            <Label name="title" text="t"/>
            <Text name="text" width="20"/>
            <Progress name="bar" width="20"/>
            <Button name="closebtn" width="30"/>
          </HorizontalLayout>
          <HorizontalLayout name="body">
            <Button name="ok" width="50"/>
            <Button name="off" width="50" enabled="false"/>
            <Control name="mute" width="50" mouse="false"/>
            <Control name="ghost" width="50" visible="false"/>
          </HorizontalLayout>
          <Control name="over" float="true" pos="150,80,190,95"/>
        </VerticalLayout></Window>)",
                                              u"manager.xml", nullptr, &manager_);
    ASSERT_NE(root, nullptr);
    manager_.AttachDialog(root);
  }

  void Notify(TNotifyUI& msg) override {
    notes.push_back(msg.sType.str() + u":" + (msg.pSender ? msg.pSender->GetName().str() : u""));
  }

  void Send(uint32_t message, int x, int y) {
    intptr_t result = 0;
    manager_.MessageHandler(message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON,
                            MakePointLParam(x, y), result);
  }

  CPaintManagerUI manager_;
  std::vector<std::u16string> notes;
};

TEST_F(ManagerTest, FindsControlsByPointWithTheirClassNames) {
  struct Case {
    UiPoint point;
    const char16_t* name;  // null: no control
    const char16_t* kind;
  };
  const Case kCases[] = {
      {{10, 10}, u"title", u"LabelUI"},
      {{135, 10}, u"text", u"TextUI"},
      {{155, 10}, u"bar", u"ProgressUI"},
      {{185, 10}, u"closebtn", u"ButtonUI"},
      {{10, 50}, u"ok", u"ButtonUI"},
      {{60, 50}, u"off", u"ButtonUI"},              // disabled controls are still found
      {{110, 50}, u"body", u"HorizontalLayoutUI"},  // mouse="false" lets the point through
      {{160, 50}, u"body", u"HorizontalLayoutUI"},  // hidden controls are not there
      {{160, 85}, u"over", u"ControlUI"},           // a float control lies on top
      {{250, 50}, nullptr, nullptr},
      {{-1, 0}, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
    CControlUI* control = manager_.FindControl(c.point);
    if (c.name == nullptr) {
      EXPECT_EQ(control, nullptr);
      continue;
    }
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetName(), c.name);
    EXPECT_EQ(control->GetClass(), c.kind);
  }
  EXPECT_EQ(manager_.FindControl(u"nothing"), nullptr);
  EXPECT_EQ(manager_.FindControl(static_cast<const char16_t*>(nullptr)), nullptr);
}

TEST_F(ManagerTest, ClickNeedsPressAndReleaseOnTheSameEnabledButton) {
  struct Step {
    uint32_t message;
    UiPoint point;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::u16string> notes;
  };
  const Case kCases[] = {
      {"press and release inside",
       {{WM_LBUTTONDOWN, {10, 50}}, {WM_LBUTTONUP, {12, 52}}},
       {u"click:ok"}},
      {"release outside", {{WM_LBUTTONDOWN, {10, 50}}, {WM_LBUTTONUP, {120, 50}}}, {}},
      {"out and back in while held",
       {{WM_LBUTTONDOWN, {10, 50}},
        {WM_MOUSEMOVE, {150, 50}},
        {WM_MOUSEMOVE, {20, 60}},
        {WM_LBUTTONUP, {20, 60}}},
       {u"click:ok"}},
      {"pressed elsewhere, released on the button",
       {{WM_LBUTTONDOWN, {10, 10}}, {WM_LBUTTONUP, {10, 50}}},
       {}},
      {"disabled button", {{WM_LBUTTONDOWN, {60, 50}}, {WM_LBUTTONUP, {60, 50}}}, {}},
      {"release without press", {{WM_LBUTTONUP, {10, 50}}}, {}},
      {"two clicks",
       {{WM_LBUTTONDOWN, {185, 10}},
        {WM_LBUTTONUP, {185, 10}},
        {WM_LBUTTONDOWN, {185, 12}},
        {WM_LBUTTONUP, {185, 12}}},
       {u"click:closebtn", u"click:closebtn"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    notes.clear();
    for (const Step& step : c.steps)
      Send(step.message, step.point.x, step.point.y);
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(manager_.GetPushedControl(), nullptr);
  }
}

TEST_F(ManagerTest, HotAndPushedStatesFollowThePointer) {
  auto* ok = static_cast<CButtonUI*>(manager_.FindControl(u"ok"));
  Send(WM_MOUSEMOVE, 10, 50);
  EXPECT_EQ(manager_.GetHotControl(), ok);
  EXPECT_EQ(ok->GetButtonState(), CButtonUI::kStateHot);
  Send(WM_LBUTTONDOWN, 10, 50);
  EXPECT_EQ(ok->GetButtonState(), CButtonUI::kStateHot | CButtonUI::kStatePushed);
  Send(WM_MOUSEMOVE, 150, 50);  // held: only the look changes
  EXPECT_EQ(ok->GetButtonState(), 0u);
  Send(WM_LBUTTONUP, 150, 50);
  Send(WM_MOUSEMOVE, 150, 50);
  EXPECT_NE(manager_.GetHotControl(), ok);
  // A disabled button never becomes hot.
  Send(WM_MOUSEMOVE, 60, 50);
  EXPECT_EQ(static_cast<CButtonUI*>(manager_.FindControl(u"off"))->GetButtonState(), 0u);
  // A control that goes away is forgotten as hot.
  Send(WM_MOUSEMOVE, 185, 10);
  auto* caption = static_cast<CContainerUI*>(manager_.FindControl(u"caption"));
  ASSERT_EQ(manager_.GetHotControl(), manager_.FindControl(u"closebtn"));
  caption->Remove(manager_.FindControl(u"closebtn"));
  EXPECT_EQ(manager_.GetHotControl(), nullptr);
}

TEST(ProgressTest, FilledPartFollowsTheValue) {
  struct Case {
    int min, max, value;
    int width;
    int filled;
  };
  const Case kCases[] = {
      {0, 100, 40, 200, 80},   {0, 100, 0, 200, 0},  {0, 100, 100, 200, 200},
      {0, 100, 150, 200, 200}, {0, 100, -5, 200, 0}, {10, 20, 15, 100, 50},
      {0, 100, 33, 408, 134},  {5, 5, 5, 100, 0},    {0, 3, 1, 10, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " value " << c.value);
    CProgressUI bar;
    bar.SetMaxValue(c.max);
    bar.SetMinValue(c.min);
    bar.SetValue(c.value);
    bar.SetPos({10, 0, 10 + c.width, 8});
    UiRect filled = bar.GetFilledRect();
    EXPECT_EQ(filled.left, 10);
    EXPECT_EQ(filled.GetWidth(), c.filled);
    EXPECT_GE(bar.GetValue(), std::min(c.min, c.max));
  }
}

TEST(TabLayoutTest, OnlyTheSelectedPageIsThere) {
  CPaintManagerUI manager;
  CDialogBuilder builder;
  CControlUI* root = builder.CreateFromText(R"(<Window size="100,100">
      <TabLayout name="tabs">
        <Button name="p0"/><Button name="p1"/><Button name="p2"/>
      </TabLayout></Window>)",
                                            u"tab.xml", nullptr, &manager);
  ASSERT_NE(root, nullptr);
  manager.AttachDialog(root);
  auto* tabs = static_cast<CTabLayoutUI*>(root->GetInterface(u"TabLayout"));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_EQ(manager.FindControl(UiPoint{50, 50})->GetName(), u"p0");
  EXPECT_TRUE(tabs->SelectItem(2));
  EXPECT_EQ(manager.FindControl(UiPoint{50, 50})->GetName(), u"p2");
  EXPECT_FALSE(manager.FindControl(u"p0")->IsVisible());
  EXPECT_FALSE(manager.FindControl(u"p1")->IsVisible());
  EXPECT_TRUE(manager.FindControl(u"p2")->IsVisible());
  EXPECT_FALSE(tabs->SelectItem(3));
  EXPECT_FALSE(tabs->SelectItem(-1));
  EXPECT_EQ(tabs->GetCurSel(), 2);
  EXPECT_TRUE(tabs->Remove(manager.FindControl(u"p2")));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_TRUE(manager.FindControl(u"p1")->IsVisible());
}

TEST(GraphZoomTest, ScalesPixelsIntoTheTarget) {
  // 2 x 2 source: opaque red, green / blue, transparent.
  Image source(2, 2);
  source.SetPixel(0, 0, 0xFFFF0000);
  source.SetPixel(1, 0, 0xFF00FF00);
  source.SetPixel(0, 1, 0xFF0000FF);
  source.SetPixel(1, 1, 0x00000000);
  Image big(8, 8);
  CControlUI::GraphZoom(source, &big);
  EXPECT_EQ(big.GetPixel(0, 0), 0xFFFF0000u);  // corners keep their colour
  EXPECT_EQ(big.GetPixel(7, 0), 0xFF00FF00u);
  EXPECT_EQ(big.GetPixel(0, 7), 0xFF0000FFu);
  EXPECT_EQ(big.GetPixel(7, 7), 0u);
  Image small(1, 1);
  CControlUI::GraphZoom(source, &small);
  // The average of the four premultiplied pixels.
  EXPECT_EQ(small.GetPixel(0, 0), 0xBF404040u);
  // An empty source leaves the target as it was.
  Image untouched(3, 3);
  untouched.SetPixel(1, 1, 0x12345678);
  CControlUI::GraphZoom(Image(), &untouched);
  EXPECT_EQ(untouched.GetPixel(1, 1), 0x12345678u);
}

TEST(AttributeParsingTest, ColoursRectsAndImages) {
  EXPECT_EQ(ParseColor(u"#FF2F6FED"), 0xFF2F6FEDu);
  EXPECT_EQ(ParseColor(u"#2F6FED"), 0xFF2F6FEDu);
  EXPECT_EQ(ParseColor(u"0x802F6FED"), 0x802F6FEDu);
  EXPECT_EQ(ParseColor(u"#12"), 0u);
  EXPECT_EQ(ParseColor(u"blue"), 0u);
  EXPECT_EQ(ParseRect(u"1,2,3,4"), (UiRect{1, 2, 3, 4}));
  EXPECT_EQ(ParseRect(u" 1, -2 ,3"), (UiRect{1, -2, 3, 0}));
  EXPECT_EQ(ParseRect(u"x"), (UiRect{}));
  // Numbers beyond any screen are capped, so layout sums of a few of them cannot overflow.
  EXPECT_EQ(ParseInt(u"99999999999"), kMaxSkinNumber);
  EXPECT_EQ(ParseInt(u"-2147483648"), -kMaxSkinNumber);
  EXPECT_EQ(ParseRect(u"16777216,16777217,-16777215,0"),
            (UiRect{kMaxSkinNumber, kMaxSkinNumber, -16777215, 0}));
  ImageSpec parsed =
      ImageSpec::Parse(u"file='btn.png' corner='6,6,6,6' source='0,0,24,24' fade='128'");
  EXPECT_EQ(parsed.file, u"btn.png");
  EXPECT_EQ(parsed.corners, (UiRect{6, 6, 6, 6}));
  EXPECT_EQ(parsed.source, (UiRect{0, 0, 24, 24}));
  EXPECT_EQ(parsed.fade, 128);
  EXPECT_EQ(ImageSpec::Parse(u"plain.png").file, u"plain.png");
  EXPECT_EQ(ImageSpec::Parse(u"file='unterminated").file, u"");
}

}  // namespace
}  // namespace DuiLib
