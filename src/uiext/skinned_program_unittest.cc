// CSkinnedProgramWnd, the base of the programs' windows, on the framework's real message path
// (the headless backend on Linux, real Win32 windows under Wine): where it reads its skin, which
// clicks end it, the tags it adds and the caption classes it is given. The drop shadow is not
// looked at here: the shadow class is registered once per process, and the shadow's own tests
// own that registration.

#include "uiext/skinned_program.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/file_util.h"
#include "common/platform.h"
#include "common/strings.h"
#include "duilib/window_backend.h"
#include "support/test_support.h"
#ifndef _WIN32
#include "duilib/headless/headless_backend.h"
#endif

namespace DuiLib {
namespace {

using halvex::kPathSeparator;

class TestProgramWnd : public CSkinnedProgramWnd {
 public:
  TestProgramWnd() : CSkinnedProgramWnd(u"TestProgramWnd", u"program.xml", 1, {u"ProgressUI"}) {}

  int end_clicks = 0;

  CControlUI* Find(const char16_t* name) { return GetPaintManager().FindControl(name); }

 protected:
  void OnEndClick() override { ++end_clicks; }
};

class SkinnedProgramWndTest : public ::testing::Test {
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

  // Writes |body| as "program.xml" into the xml folder of a private skin folder and points the
  // framework at that skin folder's image folder, as PrepareSkinnedProgram does for a program.
  void UseSkin(const std::string& body) {
    std::u16string skin = dir_.Child(u"skin");
    ASSERT_TRUE(halvex::CreateFolder(skin + kPathSeparator + u"xml"));
    ASSERT_TRUE(halvex::CreateFolder(skin + kPathSeparator + u"image"));
    ASSERT_TRUE(halvex::test::WriteFileBytes(
        skin + kPathSeparator + u"xml" + kPathSeparator + u"program.xml", body));
    CPaintManagerUI::SetResourcePath((skin + kPathSeparator + u"image").c_str());
  }

  bool Open() {
    window_ = std::make_unique<TestProgramWnd>();
    return window_->Create(0, u"skinned program", WS_POPUP | WS_CLIPSIBLINGS, 0) != 0;
  }

  intptr_t HitTest(UiPoint p) {
    UiPoint screen = window_->GetNativeWindow()->ClientToScreen(p);
    return SendMessageTo(window_->GetHWND(), WM_NCHITTEST, 0, MakePointLParam(screen.x, screen.y));
  }

  halvex::test::ScopedTempDir dir_;
  std::unique_ptr<TestProgramWnd> window_;
};

constexpr char kSkin[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,100" caption="0,0,0,40">
  <VerticalLayout>
    <HorizontalLayout height="40">
      <Progress name="bar" width="100"/>
      <Button name="closebtn" width="100"/>
      <RoundImage name="logo"/>
    </HorizontalLayout>
    <Label name="body" text="skin text"/>
  </VerticalLayout>
</Window>)";

TEST_F(SkinnedProgramWndTest, ReadsItsSkinFromTheXmlFolderBesideTheImages) {
  UseSkin(kSkin);
  ASSERT_TRUE(Open());
  ASSERT_NE(window_->Find(u"body"), nullptr);
  EXPECT_EQ(window_->Find(u"body")->GetText().str(), u"skin text");
  EXPECT_EQ(window_->GetNativeWindow()->GetClientRect().GetWidth(), 300);

  // A resource path whose xml folder holds no such skin: no window.
  CPaintManagerUI::SetResourcePath(dir_.Child(u"elsewhere").c_str());
  EXPECT_FALSE(Open());
}

TEST_F(SkinnedProgramWndTest, OnlyClicksOnCloseAndOkEndTheWindow) {
  UseSkin(kSkin);
  ASSERT_TRUE(Open());
  struct Case {
    const char16_t* type;
    const char16_t* sender;  // null: a notification without a sender
    int end_clicks;
  };
  const Case cases[] = {
      {u"click", u"closebtn", 1}, {u"click", u"btnOk", 1},    {u"click", u"btnOK", 0},
      {u"click", u"CloseBtn", 0}, {u"click", u"body", 0},     {u"click", nullptr, 0},
      {u"Click", u"btnOk", 0},    {u"setfocus", u"btnOk", 0}, {u"itemclick", u"closebtn", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(halvex::WideToUtf8(std::u16string(c.type) + u" " +
                                    (c.sender != nullptr ? c.sender : u"(none)")));
    window_->end_clicks = 0;
    CControlUI sender;
    TNotifyUI msg;
    msg.sType = c.type;
    if (c.sender != nullptr) {
      sender.SetName(c.sender);
      msg.pSender = &sender;
    }
    window_->Notify(msg);
    EXPECT_EQ(window_->end_clicks, c.end_clicks);
  }
}

TEST_F(SkinnedProgramWndTest, RoundImageTagsInAnyLetterCaseBecomeRoundImages) {
  UseSkin(kSkin);
  ASSERT_TRUE(Open());
  ASSERT_NE(window_->Find(u"logo"), nullptr);
  EXPECT_EQ(window_->Find(u"logo")->GetClass().str(), u"RoundImageUI");
  struct Case {
    const char16_t* tag;
    bool makes_control;
  };
  const Case cases[] = {{u"RoundImage", true},    {u"roundimage", true}, {u"ROUNDIMAGE", true},
                        {u"RoundImageUI", false}, {u"Round", false},     {u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(halvex::WideToUtf8(c.tag));
    std::unique_ptr<CControlUI> control(window_->CreateControl(c.tag));
    EXPECT_EQ(control != nullptr, c.makes_control);
  }
}

// The caption answers WM_NCHITTEST with the classes the program's window was made with: here
// only the progress bar takes a press, so the button drags.
TEST_F(SkinnedProgramWndTest, CaptionUsesTheWindowsOwnInputClasses) {
  UseSkin(kSkin);
  ASSERT_TRUE(Open());
  EXPECT_EQ(HitTest({50, 20}), HTCLIENT);
  EXPECT_EQ(HitTest({150, 20}), HTCAPTION);
  EXPECT_EQ(HitTest({250, 20}), HTCAPTION);
  EXPECT_EQ(HitTest({150, 60}), HTCLIENT);
}

}  // namespace
}  // namespace DuiLib
