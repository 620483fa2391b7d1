// CLiveUpdaterWnd on the framework's real message path (the headless backend on Linux, real
// Win32 windows under Wine): worker posts and the flow's timers reach this window and move its
// controls, its buttons and the system close end the loop, its caption drags. The system
// around the flow is a recorder, so nothing is downloaded or started.

#include "updater/live_updater_wnd.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/strings.h"
#include "duilib/window_backend.h"
#include "support/test_support.h"
#include "updater/update_step.h"
#ifndef _WIN32
#include "duilib/headless/headless_backend.h"
#endif

namespace halvex {
namespace {

using DuiLib::CControlUI;
using DuiLib::UiPoint;
using DuiLib::UiRect;
using DuiLib::WindowHandle;

constexpr int kDeadlineMs = 15000;
constexpr int kSentinelCode = 77;
constexpr int kDeadlineCode = -1;

std::u16string BuiltSkinImages() {
  return GetModuleFolder() + kPathSeparator + u".." + kPathSeparator + u"bin" + kPathSeparator +
         u"skin" + kPathSeparator + u"image";
}

// What the flow does outside itself, written down; timers and the quit are the real ones, so
// they travel through the window's own messages.
class FakeSystem : public FlowSystem {
 public:
  std::vector<std::string> log;
  UpdateRequest request;
  WindowHandle self = 0;  // the window under test, so the log can name it

  bool ParseCommandLine(UpdateRequest& r) override {
    r = request;
    return true;
  }
  bool CheckRelease(const UpdateDescriptor&, std::string&) override { return true; }
  void RecordInstalledRelease(const UpdateDescriptor&) override {}
  bool StartUpdate(const UpdateDescriptor&, const std::u16string&, const std::u16string&) override {
    log.push_back("start update");
    return true;
  }
  bool StartRollback(const std::u16string&) override {
    log.push_back("start rollback");
    return true;
  }
  bool HasInterruptedUpdate() override { return false; }
  bool KillProcessByName(const std::u16string&) override { return true; }
  bool RunProgram(const std::u16string&, const std::u16string&) override {
    log.push_back("run client");
    return true;
  }
  bool RunProgramAsUser(const std::u16string& file, const std::u16string& parameters) override {
    return RunProgram(file, parameters);
  }
  bool RemoveFile(const std::u16string&) override { return true; }
  bool PublishWindow(WindowHandle window, int32_t state) override {
    log.push_back(std::string("publish ") + (window == self && self != 0 ? "this window" : "?") +
                  " " + std::to_string(state));
    return true;
  }
  std::u16string ModuleFolder() override { return u"inst"; }
  bool StartTimer(WindowHandle window, uintptr_t id, uint32_t period_ms) override {
    log.push_back("timer " + std::to_string(id) + (window == self ? "" : " elsewhere"));
    return DuiLib::StartTimer(window, id, period_ms);
  }
  void StopTimer(WindowHandle window, uintptr_t id) override { DuiLib::StopTimer(window, id); }
  void PostQuit(int exit_code) override {
    log.push_back("quit");
    DuiLib::PostQuit(exit_code);
  }
};

// Ends a run of the loop: at once with kSentinelCode once everything posted before is handled
// (Post), or with kDeadlineCode when the deadline passes first.
class LoopControl : public DuiLib::MessageTarget {
 public:
  LoopControl() : window_(DuiLib::CreateMessageWindow(this)) {}
  ~LoopControl() override { DuiLib::DestroyMessageWindow(window_); }

  void Post() { DuiLib::PostMessageTo(window_, kMsgSentinel, 0, 0); }
  // Serves messages until a quit; its code.
  int Run(uint32_t deadline_ms = kDeadlineMs) {
    DuiLib::StartTimer(window_, kDeadlineTimer, deadline_ms);
    int code = DuiLib::GetWindowBackend()->RunMessageLoop();
    DuiLib::StopTimer(window_, kDeadlineTimer);
    return code;
  }
  // Everything posted so far, handled.
  int Drain() {
    Post();
    return Run();
  }
  // Serves messages (paints included, which Windows holds back while others wait) until
  // |condition| holds; false at the deadline.
  bool RunUntil(std::function<bool()> condition) {
    condition_ = std::move(condition);
    DuiLib::StartTimer(window_, kPollTimer, 10);
    int code = Run();
    DuiLib::StopTimer(window_, kPollTimer);
    condition_ = nullptr;
    return code == kSentinelCode;
  }

  void HandleMessage(uint32_t message, uintptr_t wparam, intptr_t) override {
    if (message == kMsgSentinel)
      DuiLib::PostQuit(kSentinelCode);
    else if (message == DuiLib::kMsgTimer && wparam == kDeadlineTimer)
      DuiLib::PostQuit(kDeadlineCode);
    else if (message == DuiLib::kMsgTimer && wparam == kPollTimer && condition_ && condition_())
      DuiLib::PostQuit(kSentinelCode);
  }

 private:
  static constexpr uint32_t kMsgSentinel = DuiLib::kMsgUser + 50;
  static constexpr uintptr_t kDeadlineTimer = 0xDEAD;
  static constexpr uintptr_t kPollTimer = 0xBEEF;
  std::function<bool()> condition_;
  WindowHandle window_;
};

// A control of a given class name, for the caption's hit-test: the framework has no option,
// slider or hyperlink of its own, so the test window makes them for those tags.
class ClassedControl : public CControlUI {
 public:
  explicit ClassedControl(const char16_t* kind) : kind_(kind) {}
  DuiLib::CDuiString GetClass() const override { return kind_.c_str(); }

 private:
  std::u16string kind_;
};

class TestUpdaterWnd : public CLiveUpdaterWnd {
 public:
  explicit TestUpdaterWnd(std::unique_ptr<FlowSystem> system)
      : CLiveUpdaterWnd(std::move(system)) {}

  CControlUI* CreateControl(const char16_t* class_name) override {
    std::u16string tag = class_name;
    if (tag == u"FakeOption")
      return new ClassedControl(u"OptionUI");
    if (tag == u"FakeSlider")
      return new ClassedControl(u"sliderui");
    if (tag == u"FakeHyperLink")
      return new ClassedControl(u"HyperLinkUI");
    return CLiveUpdaterWnd::CreateControl(class_name);
  }
  CControlUI* Find(const char16_t* name) { return GetPaintManager().FindControl(name); }
};

class LiveUpdaterWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    DuiLib::SetWindowBackend(std::make_unique<DuiLib::HeadlessBackend>());
#endif
    DuiLib::CPaintManagerUI::SetResourcePath(BuiltSkinImages().c_str());
    request_.descriptor.file_url = u"http://127.0.0.1/main.zip";
    request_.package_path = u"main.zip";
    request_.backup_path = u"inst/main.zip.bak";
  }
  void TearDown() override {
    window_.reset();
    loop_.reset();
#ifndef _WIN32
    DuiLib::ShutdownWindowBackend();
#endif
  }

  // Writes |body| as the updater's skin of a private skin folder and points the framework at it.
  void UseSkin(const std::string& body) {
    std::u16string skin = dir_.Child(u"skin");
    ASSERT_TRUE(CreateFolder(skin + kPathSeparator + u"xml"));
    ASSERT_TRUE(CreateFolder(skin + kPathSeparator + u"image"));
    ASSERT_TRUE(test::WriteFileBytes(
        skin + kPathSeparator + u"xml" + kPathSeparator + u"liveupdater.xml", body));
    DuiLib::CPaintManagerUI::SetResourcePath((skin + kPathSeparator + u"image").c_str());
  }

  // Creates the window (not yet running its flow) at the top-left of the screen.
  void Open() {
    auto system = std::make_unique<FakeSystem>();
    system->request = request_;
    system_ = system.get();
    window_ = std::make_unique<TestUpdaterWnd>(std::move(system));
    ASSERT_NE(window_->Create(0, u"Halvex更新程序", WS_POPUP | WS_CLIPSIBLINGS, 0), 0u);
    system_->self = window_->GetHWND();
    window_->GetNativeWindow()->SetWindowRect(
        {100, 100, 100 + Client().GetWidth(), 100 + Client().GetHeight()});
    window_->ShowWindow(true, false);
    loop_ = std::make_unique<LoopControl>();
  }

  UiRect Client() {
    return window_->GetNativeWindow()->GetClientRect();
  }
  WindowHandle Hwnd() {
    return window_->GetHWND();
  }
  std::u16string Text(const char16_t* name) {
    CControlUI* control = window_->Find(name);
    return control != nullptr ? control->GetText().str() : u"<none>";
  }
  int Bar() {
    CControlUI* control = window_->Find(u"psupdate");
    auto* bar =
        control ? static_cast<DuiLib::CProgressUI*>(control->GetInterface(u"Progress")) : nullptr;
    return bar != nullptr ? bar->GetValue() : -1;
  }
  int Page() {
    CControlUI* control = window_->Find(u"tabLayoutUpdate");
    auto* tabs =
        control ? static_cast<DuiLib::CTabLayoutUI*>(control->GetInterface(u"TabLayout")) : nullptr;
    return tabs != nullptr ? tabs->GetCurSel() : -1;
  }
  bool CloseEnabled() {
    return window_->Find(u"closebtn")->IsEnabled();
  }

  // As a worker thread reports: posted to the window, handled in order by the loop.
  void Step(int32_t kind, intptr_t value) {
    ASSERT_TRUE(DuiLib::PostMessageTo(Hwnd(), WM_UPDATE_STEP, static_cast<uintptr_t>(kind), value));
  }

  // The window's answer to WM_NCHITTEST at client point |p|.
  intptr_t HitTest(UiPoint p) {
    UiPoint screen = window_->GetNativeWindow()->ClientToScreen(p);
    return DuiLib::SendMessageTo(Hwnd(), WM_NCHITTEST, 0,
                                 DuiLib::MakePointLParam(screen.x, screen.y));
  }

  // A press and release of the left button at the centre of |name|, as the mouse gives them.
  void Click(const char16_t* name) {
    CControlUI* control = window_->Find(name);
    ASSERT_NE(control, nullptr) << WideToUtf8(name);
    // Laid out where it is shown now (a page just selected is laid out at the next paint).
    ASSERT_TRUE(loop_->RunUntil([&] {
      const UiRect& r = control->GetPos();
      UiPoint centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      return !r.IsEmpty() && window_->GetPaintManager().FindControl(centre) == control;
    }));
    const UiRect& r = control->GetPos();
    DuiLib::UiPoint centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    intptr_t at = DuiLib::MakePointLParam(centre.x, centre.y);
#ifdef _WIN32
    // The system's own pointer there too: capturing the mouse makes Windows report where the
    // real pointer is, and a pointer elsewhere would take the press away from the button.
    DuiLib::UiPoint screen = window_->GetNativeWindow()->ClientToScreen(centre);
    SetCursorPos(screen.x, screen.y);
#endif
    DuiLib::PostMessageTo(Hwnd(), WM_MOUSEMOVE, 0, at);
    DuiLib::PostMessageTo(Hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    DuiLib::PostMessageTo(Hwnd(), WM_LBUTTONUP, 0, at);
  }

  test::ScopedTempDir dir_;
  UpdateRequest request_;
  FakeSystem* system_ = nullptr;
  std::unique_ptr<TestUpdaterWnd> window_;
  std::unique_ptr<LoopControl> loop_;
};

// A whole update as the worker reports it: every report moves this window's own controls, the
// flow's timers arrive here, and the program ends by itself 1.5 s after the result.
TEST_F(LiveUpdaterWndTest, WorkerReportsAndFlowTimersDriveTheWindowToTheEnd) {
  Open();
  window_->StartFlow();
  EXPECT_EQ(Text(u"lblupdate"), u"更新进度0%");
  EXPECT_EQ(system_->log, std::vector<std::string>{"start update"});

  struct Case {
    int32_t kind;
    intptr_t value;
    int bar;
    const char16_t* label;
    const char16_t* step_tip;
    int page;
    bool close_enabled;
  };
  const Case cases[] = {
      {STEP_DOWNLOAD_PROGRESS, 50, 40, u"更新进度40%", u"正在下载安装包，请耐心等待", 0, true},
      {STEP_DOWNLOAD_DONE, 1, 80, u"更新进度80%", u"下载完成，准备安装", 0, true},
      {STEP_BACKUP_PROGRESS, 50, 85, u"更新进度85%", u"下载完成，准备安装", 0, false},
      {STEP_BACKUP_DONE, 1, 90, u"更新进度90%", u"正在安装，请勿关闭窗口", 0, false},
      {STEP_UNZIP_PROGRESS, 41, 94, u"更新进度94%", u"正在安装，请勿关闭窗口", 0, false},
      {STEP_UNZIP_DONE, 1, 100, u"更新进度100%", u"正在安装，请勿关闭窗口", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value);
    Step(c.kind, c.value);
    ASSERT_EQ(loop_->Drain(), kSentinelCode);
    EXPECT_EQ(Bar(), c.bar);
    EXPECT_EQ(Text(u"lblupdate"), c.label);
    EXPECT_EQ(Text(u"lblStepTip"), c.step_tip);
    EXPECT_EQ(Page(), c.page);
    EXPECT_EQ(CloseEnabled(), c.close_enabled);
  }
  EXPECT_EQ(Text(u"lblTip"), u"更新成功，正在启动程序...");

  // Timer 100 after 500 ms, timer 102 after another 1000 ms, then the quit.
  EXPECT_EQ(loop_->Run(), 0);
  EXPECT_EQ(Text(u"lblTip"), u"程序启动成功!");
  EXPECT_EQ(system_->log,
            (std::vector<std::string>{"start update", "run client", "publish this window 1",
                                      "timer 100", "timer 102", "quit"}));
  EXPECT_NE(Hwnd(), 0u);  // the quit ends the loop; the window itself stays
}

TEST_F(LiveUpdaterWndTest, FailurePageStaysUntilTheOkButtonIsClicked) {
  Open();
  window_->StartFlow();
  Step(STEP_DOWNLOAD_PROGRESS, 30);
  Step(STEP_DOWNLOAD_DONE, 0);
  ASSERT_EQ(loop_->Drain(), kSentinelCode);
  EXPECT_EQ(Page(), 1);
  EXPECT_EQ(Text(u"lblTip"), u"更新失败，请到官网下载客户端");
  // Nothing is pending that could end the program by itself: no timer was started.
  EXPECT_EQ(system_->log, std::vector<std::string>{"start update"});
  Click(u"btnOk");
  EXPECT_EQ(loop_->Run(), 0);
}

TEST_F(LiveUpdaterWndTest, SystemCloseQuitsInEveryPhaseAndLeavesTheWindow) {
  struct Case {
    const char* phase;
    std::vector<std::pair<int32_t, intptr_t>> steps;
    bool close_enabled;
  };
  const Case cases[] = {
      {"starting", {}, true},
      {"downloading", {{STEP_DOWNLOAD_PROGRESS, 60}}, true},
      {"backing up", {{STEP_DOWNLOAD_DONE, 1}, {STEP_BACKUP_PROGRESS, 10}}, false},
      {"installing",
       {{STEP_DOWNLOAD_DONE, 1}, {STEP_BACKUP_DONE, 1}, {STEP_UNZIP_PROGRESS, 1}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    Open();
    window_->StartFlow();
    for (const auto& [kind, value] : c.steps)
      Step(kind, value);
    ASSERT_EQ(loop_->Drain(), kSentinelCode);
    EXPECT_EQ(CloseEnabled(), c.close_enabled);
    // The low four bits of the command are the system's; Alt+F4 and the menu differ there.
    for (uintptr_t command : {uintptr_t{SC_CLOSE}, uintptr_t{SC_CLOSE | 3}}) {
      system_->log.clear();
      EXPECT_EQ(DuiLib::SendMessageTo(Hwnd(), WM_SYSCOMMAND, command, 0), 0);
      EXPECT_EQ(system_->log, std::vector<std::string>{"quit"});
      EXPECT_EQ(loop_->Run(), 0);
      EXPECT_NE(Hwnd(), 0u);
    }
  }
}

TEST_F(LiveUpdaterWndTest, OnlyClicksOnCloseAndOkEndTheProgram) {
  Open();
  struct Case {
    const char16_t* type;
    const char16_t* sender;
    bool quits;
  };
  const Case cases[] = {
      {u"click", u"closebtn", true},  {u"click", u"btnOk", true},
      {u"click", u"BtnOk", false},    {u"click", u"CLOSEBTN", false},
      {u"click", u"lblTip", false},   {u"setfocus", u"btnOk", false},
      {u"Click", u"closebtn", false}, {u"itemclick", u"closebtn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::u16string(c.type) + u" " + c.sender));
    system_->log.clear();
    CControlUI sender;
    sender.SetName(c.sender);
    DuiLib::TNotifyUI msg;
    msg.sType = c.type;
    msg.pSender = &sender;
    window_->Notify(msg);
    EXPECT_EQ(system_->log,
              c.quits ? std::vector<std::string>{"quit"} : std::vector<std::string>{});
    if (c.quits) {
      EXPECT_EQ(loop_->Run(), 0);
    }
  }
  // And as the mouse gives it, on the skin's own buttons.
  for (const char16_t* button : {u"closebtn", u"btnOk"}) {
    SCOPED_TRACE(WideToUtf8(button));
    system_->log.clear();
    CControlUI* tabs = window_->Find(u"tabLayoutUpdate");
    static_cast<DuiLib::CTabLayoutUI*>(tabs->GetInterface(u"TabLayout"))
        ->SelectItem(std::u16string(button) == u"btnOk" ? 1 : 0);
    Click(button);
    EXPECT_EQ(loop_->Run(), 0);
    EXPECT_EQ(system_->log, std::vector<std::string>{"quit"});
  }
}

TEST_F(LiveUpdaterWndTest, CaptionDragsExceptOverControlsThatTakeInput) {
  UseSkin(R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,200" caption="0,0,0,40" sizebox="4,4,4,4">
  <VerticalLayout>
    <HorizontalLayout height="40">
      <RoundImage name="logo" width="40"/>
      <Label name="title" width="40"/>
      <Button name="closebtn" width="40"/>
      <Text name="text" width="40"/>
      <Progress name="bar" width="40"/>
      <FakeOption name="option" width="40"/>
      <FakeSlider name="slider" width="40"/>
      <FakeHyperLink name="link" width="40"/>
      <Control name="plain"/>
    </HorizontalLayout>
    <Label name="body"/>
  </VerticalLayout>
</Window>)");
  Open();
  struct Case {
    UiPoint point;
    intptr_t expected;
    const char* what;
  };
  const Case cases[] = {
      {{20, 20}, HTCAPTION, "round image"},
      {{60, 20}, HTCAPTION, "label"},
      {{100, 20}, HTCLIENT, "button"},
      {{140, 20}, HTCLIENT, "text"},
      {{180, 20}, HTCLIENT, "progress bar"},
      {{220, 20}, HTCLIENT, "option"},
      {{260, 20}, HTCLIENT, "slider, class name in other letter case"},
      {{300, 20}, HTCAPTION, "hyperlink: the updater drags there"},
      {{350, 20}, HTCAPTION, "plain control"},
      {{200, 100}, HTCLIENT, "below the caption"},
      // The size box: 4 pixels; "inside" begins exactly at the box's width.
      {{0, 0}, HTTOPLEFT, "top-left corner"},
      {{399, 0}, HTTOPRIGHT, "top-right corner"},
      {{200, 3}, HTTOP, "top border"},
      {{200, 4}, HTCLIENT, "first row inside the top border, over the progress bar"},
      {{2, 199}, HTBOTTOMLEFT, "bottom-left corner"},
      {{399, 199}, HTBOTTOMRIGHT, "bottom-right corner"},
      {{200, 197}, HTBOTTOM, "bottom border"},
      {{200, 196}, HTCLIENT, "last row inside the bottom border"},
      {{3, 100}, HTLEFT, "left border"},
      {{4, 100}, HTCLIENT, "first column inside the left border"},
      {{397, 100}, HTRIGHT, "right border"},
      {{396, 100}, HTCLIENT, "last column inside the right border"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HitTest(c.point), c.expected);
  }
}

TEST_F(LiveUpdaterWndTest, MaximisedWindowSkipsTheBorders) {
  UseSkin(R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,200" caption="0,0,0,40" sizebox="4,4,4,4">
  <VerticalLayout><Label name="title" height="40"/><Control/></VerticalLayout>
</Window>)");
  Open();
  window_->GetNativeWindow()->Show(SW_MAXIMIZE);
  if (!window_->GetNativeWindow()->IsZoomed())
    GTEST_SKIP() << "this window backend does not maximise";
  loop_->Drain();
  EXPECT_EQ(HitTest({0, 0}), HTCAPTION);
  EXPECT_EQ(HitTest({0, 100}), HTCLIENT);
}

TEST_F(LiveUpdaterWndTest, RoundImageTagInAnyLetterCaseMakesAControl) {
  Open();
  struct Case {
    const char16_t* tag;
    bool makes_control;
  };
  const Case cases[] = {
      {u"RoundImage", true},   {u"roundimage", true}, {u"ROUNDIMAGE", true}, {u"rOuNdImAgE", true},
      {u"RoundImages", false}, {u"Round", false},     {u"Slider", false},    {u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.tag));
    std::unique_ptr<CControlUI> control(window_->CLiveUpdaterWnd::CreateControl(c.tag));
    EXPECT_EQ(control != nullptr, c.makes_control);
  }
}

// A skin without any of the flow's controls: nothing to show, but the flow still runs to its
// end and the program still quits.
TEST_F(LiveUpdaterWndTest, SkinWithoutTheControlsStillRunsTheFlow) {
  UseSkin(R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,100"><VerticalLayout><Label name="other" text="x"/></VerticalLayout></Window>)");
  Open();
  window_->StartFlow();
  for (int32_t kind = STEP_DOWNLOAD_PROGRESS; kind <= STEP_UNZIP_DONE; ++kind)
    Step(kind, 100);
  EXPECT_EQ(loop_->Run(), 0);
  EXPECT_EQ(Text(u"other"), u"x");
  EXPECT_EQ(system_->log.back(), "quit");
}

// A window destroyed from outside (a WM_CLOSE the updater did not ask for) takes the program
// with it: the loop ends and the object is gone.
TEST_F(LiveUpdaterWndTest, DestroyedWindowEndsTheLoopAndDeletesItself) {
  Open();
  std::shared_ptr<bool> alive = window_->AliveFlag();
  TestUpdaterWnd* window = window_.release();  // it deletes itself now
  DuiLib::PostMessageTo(window->GetHWND(), WM_CLOSE, 0, 0);
  EXPECT_EQ(loop_->Run(), 0);
  EXPECT_FALSE(*alive);
}

}  // namespace
}  // namespace halvex
