// The framework's windows on the headless backend: the same window code, messages and paint as
// on a screen, checked by the pixels they paint and the messages they receive.

#include "duilib/headless/headless_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/file_util.h"
#include "common/paths.h"
#include "common/platform.h"
#include "duilib/cairo/cairo_canvas.h"
#include "duilib/ui_lib.h"
#include "support/test_support.h"

namespace DuiLib {
namespace {

using halvex::kPathSeparator;

std::u16string SkinFolder() {
  return halvex::GetModuleFolder() + kPathSeparator + u".." + kPathSeparator + u"bin" +
         kPathSeparator + u"skin";
}

std::u16string UpdaterSkin() {
  return SkinFolder() + kPathSeparator + u"xml" + kPathSeparator + u"liveupdater.xml";
}

constexpr uint32_t kMsgPing = WM_USER + 7;

// A skinned window that records what reaches its override points.
class TestWindow : public WindowImplBase {
 public:
  explicit TestWindow(std::u16string skin) : skin_(std::move(skin)) {}

  std::vector<std::u16string> clicks;
  std::vector<uintptr_t> syscommands;
  std::vector<std::pair<uint32_t, uintptr_t>> custom;
  std::vector<uint32_t> moves;
  int final_messages = 0;
  bool handle_close = false;
  std::function<void(uint32_t, uintptr_t)> on_custom;

  CControlUI* Find(const char16_t* name) { return GetPaintManager().FindControl(name); }
  HeadlessWindow* Headless() { return HeadlessWindow::From(GetNativeWindow()); }

 protected:
  const char16_t* GetWindowClassName() const override { return u"TestWindow"; }
  CDuiString GetSkinFolder() override { return u""; }
  CDuiString GetSkinFile() override { return skin_; }
  CControlUI* CreateControl(const char16_t* class_name) override {
    return CDuiString(class_name).CompareNoCase(u"RoundImage") == 0 ? new CControlUI : nullptr;
  }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == u"click")
      clicks.push_back(msg.pSender->GetName().str());
  }
  intptr_t OnSysCommand(uint32_t message,
                        uintptr_t wparam,
                        intptr_t lparam,
                        bool& handled) override {
    syscommands.push_back(wparam);
    if (handle_close && wparam == SC_CLOSE) {
      handled = true;
      return 0;
    }
    return WindowImplBase::OnSysCommand(message, wparam, lparam, handled);
  }
  intptr_t HandleCustomMessage(uint32_t message,
                               uintptr_t wparam,
                               intptr_t lparam,
                               bool& handled) override {
    if (message == WM_MOVE)
      moves.push_back(message);
    if (message == WM_TIMER || message >= WM_USER) {
      custom.emplace_back(message, wparam);
      if (on_custom)
        on_custom(message, wparam);
    }
    return WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
  }
  void OnFinalMessage(WindowHandle hwnd) override {
    WindowImplBase::OnFinalMessage(hwnd);
    ++final_messages;
  }

 private:
  std::u16string skin_;
};

int Red(uint32_t p) {
  return (p >> 16) & 0xFF;
}
int Green(uint32_t p) {
  return (p >> 8) & 0xFF;
}
int Blue(uint32_t p) {
  return p & 0xFF;
}

// Opaque pixels within |tolerance| per channel of |color| (0xAARRGGBB).
bool Near(uint32_t pixel, UiColor color, int tolerance = 6) {
  return (pixel >> 24) == 0xFF && std::abs(Red(pixel) - Red(color)) <= tolerance &&
         std::abs(Green(pixel) - Green(color)) <= tolerance &&
         std::abs(Blue(pixel) - Blue(color)) <= tolerance;
}

// Pixels in |rect| that differ clearly from |background|: what text or a picture drew there.
int CountInk(const Image& image, const UiRect& rect, UiColor background) {
  int ink = 0;
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x)
      ink += Near(image.GetPixel(x, y), background, 40) ? 0 : 1;
  }
  return ink;
}

class HeadlessWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWindowBackend(std::make_unique<HeadlessBackend>(UiRect{0, 0, 1280, 1024}));
    CPaintManagerUI::SetResourcePath((SkinFolder() + kPathSeparator + u"image").c_str());
  }
  void TearDown() override { ShutdownWindowBackend(); }

  // A window of |skin| created, centred and shown; null (with a failure) otherwise.
  std::unique_ptr<TestWindow> Open(const std::u16string& skin) {
    auto window = std::make_unique<TestWindow>(skin);
    if (window->Create(0, u"Halvex更新程序", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0) ==
        0) {
      ADD_FAILURE() << "Create failed";
      return nullptr;
    }
    window->CenterWindow();
    window->ShowWindow(true, true);
    return window;
  }

  std::u16string WriteSkin(const std::string& xml) {
    std::u16string path = dir_.Child(u"skin.xml");
    EXPECT_TRUE(halvex::test::WriteFileBytes(path, xml));
    return path;
  }

  // Serves messages until something calls PostQuit; a timer ends a stuck wait with -1.
  int RunLoopWithDeadline(WindowHandle window, uint32_t deadline_ms = 10000) {
    constexpr uintptr_t kDeadlineTimer = 0xDEAD;
    StartTimer(window, kDeadlineTimer, deadline_ms);
    deadline_window_ = window;
    return GetWindowBackend()->RunMessageLoop();
  }

  halvex::test::ScopedTempDir dir_;
  WindowHandle deadline_window_ = 0;
};

TEST_F(HeadlessWindowTest, UpdaterSkinOpensCentredAtItsSizeAndPaints) {
  std::unique_ptr<TestWindow> window = Open(UpdaterSkin());
  ASSERT_NE(window, nullptr);
  UiRect rect = window->GetNativeWindow()->GetWindowRect();
  EXPECT_EQ(rect, (UiRect{400, 352, 880, 672}));

  const Image& image = window->Headless()->Render();
  ASSERT_EQ(image.GetWidth(), 480);
  ASSERT_EQ(image.GetHeight(), 320);
  EXPECT_TRUE(Near(image.GetPixel(240, 6), 0xFF2F6FED));    // caption
  EXPECT_TRUE(Near(image.GetPixel(240, 200), 0xFFFFFFFF));  // body
  EXPECT_TRUE(Near(image.GetPixel(0, 160), 0xFFC7D2E4));    // border
  // Rounded corners: the very corner pixel is cut away.
  EXPECT_EQ(image.GetPixel(0, 0) >> 24, 0u);
  // The Chinese caption title and step text are drawn (white on blue, dark on white), in a
  // face this machine does not have.
  UiRect title = window->Find(u"lblTitle")->GetPos();
  EXPECT_GT(CountInk(image, title, 0xFF2F6FED), 80);
  UiRect step = window->Find(u"lblStepTip")->GetPos();
  EXPECT_GT(CountInk(image, step, 0xFFFFFFFF), 150);
  // For people: the build folder keeps the render (screenshots/).
  halvex::CreateFolder(halvex::GetModuleFolder() + kPathSeparator + u".." + kPathSeparator +
                       u"screenshots");
  window->Headless()->RenderToPng(halvex::GetModuleFolder() + kPathSeparator + u".." +
                                  kPathSeparator + u"screenshots" + kPathSeparator +
                                  u"liveupdater-headless.png");
}

TEST_F(HeadlessWindowTest, ProgressBarFillsItsShareOfTheWidth) {
  std::unique_ptr<TestWindow> window = Open(UpdaterSkin());
  ASSERT_NE(window, nullptr);
  auto* bar = static_cast<CProgressUI*>(window->Find(u"psupdate"));
  ASSERT_NE(bar, nullptr);
  for (int value : {0, 40, 100}) {
    SCOPED_TRACE(value);
    bar->SetValue(value);
    const Image& image = window->Headless()->Render();
    UiRect pos = bar->GetPos();
    int row = (pos.top + pos.bottom) / 2;
    int filled = 0;
    int track = 0;
    for (int x = pos.left; x < pos.right; ++x) {
      uint32_t p = image.GetPixel(x, row);
      filled += Near(p, 0xFF2F6FED, 24) ? 1 : 0;
      track += Near(p, 0xFFE3E8F0, 24) ? 1 : 0;
    }
    int expected = pos.GetWidth() * value / 100;
    // The rounded ends blend into the background over a pixel or two.
    EXPECT_NEAR(filled, expected, 3);
    EXPECT_NEAR(track, pos.GetWidth() - expected, 3);
  }
}

TEST_F(HeadlessWindowTest, ButtonPaintsTheImageOfItsState) {
  std::unique_ptr<TestWindow> window = Open(UpdaterSkin());
  ASSERT_NE(window, nullptr);
  auto* tab = static_cast<CTabLayoutUI*>(window->Find(u"tabLayoutUpdate"));
  ASSERT_TRUE(tab->SelectItem(1));
  auto* ok = static_cast<CButtonUI*>(window->Find(u"btnOk"));
  window->Headless()->Render();  // lays the result page out
  UiRect pos = ok->GetPos();
  ASSERT_FALSE(pos.IsEmpty());
  // Left of the text, inside the rounded outline.
  UiPoint probe{pos.left + 10, (pos.top + pos.bottom) / 2};
  struct Case {
    const char* state;
    std::function<void()> enter;
    UiColor color;
  };
  const Case kCases[] = {
      {"normal", [] {}, 0xFF2F6FED},
      {"hot", [&] { window->Headless()->InjectMove(probe); }, 0xFF4A84F5},
      {"pushed", [&] { window->Headless()->InjectPress(probe); }, 0xFF2257C4},
      {"disabled",
       [&] {
         window->Headless()->InjectRelease({probe.x + 400, probe.y});  // away: no click
         ok->SetEnabled(false);
       },
       0xFFB7C6E8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.state);
    c.enter();
    const Image& image = window->Headless()->Render();
    EXPECT_TRUE(Near(image.GetPixel(probe.x, probe.y), c.color, 3))
        << std::hex << image.GetPixel(probe.x, probe.y);
  }
  EXPECT_TRUE(window->clicks.empty());
}

TEST_F(HeadlessWindowTest, CaptionDragMovesTheWindowAndButtonsStillClick) {
  std::unique_ptr<TestWindow> window = Open(UpdaterSkin());
  ASSERT_NE(window, nullptr);
  HeadlessWindow* screen = window->Headless();
  UiRect before = screen->GetWindowRect();
  // On the title label: the caption, so the press moves the window.
  screen->InjectPress({120, 20});
  EXPECT_TRUE(screen->IsMovingOrSizing());
  screen->InjectMove({170, 50});
  screen->InjectRelease({170, 50});
  EXPECT_FALSE(screen->IsMovingOrSizing());
  EXPECT_EQ(screen->GetWindowRect(), before.Offset(50, 30));
  EXPECT_TRUE(window->clicks.empty());
  // On the close button inside the caption: a click, no move.
  UiRect close = window->Find(u"closebtn")->GetPos();
  UiPoint on_close{(close.left + close.right) / 2, (close.top + close.bottom) / 2};
  screen->InjectPress(on_close);
  EXPECT_FALSE(screen->IsMovingOrSizing());
  screen->InjectRelease(on_close);
  EXPECT_EQ(window->clicks, std::vector<std::u16string>{u"closebtn"});
  EXPECT_EQ(screen->GetWindowRect(), before.Offset(50, 30));
  // Below the caption the window is not draggable.
  screen->InjectPress({240, 200});
  EXPECT_FALSE(screen->IsMovingOrSizing());
  screen->InjectRelease({240, 200});
}

TEST_F(HeadlessWindowTest, SizeBoxBordersResizeTheWindow) {
  std::u16string skin = WriteSkin(R"(<Window size="200,120" caption="0,0,0,30" sizebox="4,4,4,4">
      <VerticalLayout bkcolor="#FFFFFFFF"/></Window>)");
  std::unique_ptr<TestWindow> window = Open(skin);
  ASSERT_NE(window, nullptr);
  HeadlessWindow* screen = window->Headless();
  UiRect before = screen->GetWindowRect();
  screen->InjectPress({199, 119});  // bottom-right corner
  ASSERT_TRUE(screen->IsMovingOrSizing());
  screen->InjectMove({229, 139});
  screen->InjectRelease({229, 139});
  UiRect after = screen->GetWindowRect();
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.GetWidth(), 230);
  EXPECT_EQ(after.GetHeight(), 140);
  EXPECT_EQ(screen->Render().GetWidth(), 230);
}

TEST_F(HeadlessWindowTest, WindowManagerCloseArrivesAsScClose) {
  std::unique_ptr<TestWindow> window = Open(UpdaterSkin());
  ASSERT_NE(window, nullptr);
  window->handle_close = true;  // as the programs do: handled, the window stays
  window->Headless()->InjectCloseRequest();
  EXPECT_EQ(window->syscommands, std::vector<uintptr_t>{SC_CLOSE});
  EXPECT_NE(window->GetHWND(), 0u);
  // Left to the framework, a close destroys the window and ends with OnFinalMessage.
  window->handle_close = false;
  WindowHandle handle = window->GetHWND();
  window->Headless()->InjectCloseRequest();
  EXPECT_EQ(window->GetHWND(), 0u);
  EXPECT_FALSE(IsWindowAlive(handle));
  EXPECT_EQ(window->final_messages, 1);
}

TEST_F(HeadlessWindowTest, TimerAndPostFromAnotherThreadArriveWhileTheLoopRuns) {
  std::unique_ptr<TestWindow> window = Open(UpdaterSkin());
  ASSERT_NE(window, nullptr);
  WindowHandle handle = window->GetHWND();
  bool timer_seen = false;
  bool ping_seen = false;
  window->on_custom = [&](uint32_t message, uintptr_t wparam) {
    if (message == WM_TIMER && wparam == 0xDEAD) {
      PostQuit(-1);
      return;
    }
    timer_seen = timer_seen || (message == WM_TIMER && wparam == 42);
    ping_seen = ping_seen || (message == kMsgPing && wparam == 5);
    if (timer_seen && ping_seen)
      PostQuit(0);
  };
  ASSERT_TRUE(StartTimer(handle, 42, 20));
  std::thread worker([handle] { PostMessageTo(handle, kMsgPing, 5, 0); });
  int code = RunLoopWithDeadline(handle);
  worker.join();
  StopTimer(handle, 42);
  StopTimer(handle, 0xDEAD);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(timer_seen);
  EXPECT_TRUE(ping_seen);
}

// A procedure put in front of the window's: it sees every message first and passes it on.
std::vector<uint32_t>* g_seen = nullptr;
WindowProc g_previous = nullptr;
intptr_t HALVEX_CALLBACK SpyProc(WindowHandle window,
                                 uint32_t message,
                                 uintptr_t wparam,
                                 intptr_t lparam) {
  if (g_seen != nullptr)
    g_seen->push_back(message);
  return CallWindowProcedure(g_previous, window, message, wparam, lparam);
}

TEST_F(HeadlessWindowTest, SubclassingSeesEveryMessageAndPassesItOn) {
  auto window = std::make_unique<TestWindow>(UpdaterSkin());
  ASSERT_NE(window->Create(0, u"t", WS_POPUP, 0), 0u);
  std::vector<uint32_t> seen;
  g_seen = &seen;
  g_previous = SetWindowProc(window->GetHWND(), &SpyProc);
  ASSERT_NE(g_previous, nullptr);
  EXPECT_EQ(GetWindowProc(window->GetHWND()), &SpyProc);

  window->ShowWindow(true, true);
  window->CenterWindow();
  window->Headless()->Render();
  UiRect close = window->Find(u"closebtn")->GetPos();
  window->Headless()->InjectPress({close.left + 5, close.top + 5});
  window->Headless()->InjectRelease({close.left + 5, close.top + 5});
  WindowHandle handle = window->GetHWND();
  PostMessageTo(handle, kMsgPing, 1, 0);
  window->on_custom = [](uint32_t message, uintptr_t) {
    if (message == kMsgPing)
      PostQuit(0);
  };
  EXPECT_EQ(RunLoopWithDeadline(handle), 0);
  window->Close();
  window->on_custom = [](uint32_t, uintptr_t) {};
  // WM_CLOSE is posted; the loop serves it (the window goes) before the quit after it.
  PostQuit(0);
  GetWindowBackend()->RunMessageLoop();
  g_seen = nullptr;

  for (uint32_t message : {WM_SHOWWINDOW, WM_MOVE, WM_PAINT, WM_NCHITTEST, WM_LBUTTONDOWN,
                           WM_LBUTTONUP, kMsgPing, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}) {
    SCOPED_TRACE(message);
    EXPECT_NE(std::find(seen.begin(), seen.end(), message), seen.end());
  }
  // Passed on: the window itself still got the click and was destroyed by the default
  // handling of WM_CLOSE.
  EXPECT_EQ(window->clicks, std::vector<std::u16string>{u"closebtn"});
  EXPECT_EQ(window->final_messages, 1);
  EXPECT_FALSE(IsWindowAlive(handle));
}

TEST_F(HeadlessWindowTest, CreateFailsCleanlyWithoutAUsableSkin) {
  for (const std::string& xml : {std::string("<Window><VerticalLayout>"), std::string("")}) {
    auto window = std::make_unique<TestWindow>(WriteSkin(xml));
    EXPECT_EQ(window->Create(0, u"t", WS_POPUP | WS_VISIBLE, 0), 0u);
    EXPECT_EQ(window->GetHWND(), 0u);
    // The caller deletes the object; the framework did not (no OnFinalMessage).
    EXPECT_EQ(window->final_messages, 0);
  }
  auto missing = std::make_unique<TestWindow>(dir_.Child(u"no-such.xml"));
  EXPECT_EQ(missing->Create(0, u"t", WS_POPUP, 0), 0u);
  EXPECT_EQ(missing->final_messages, 0);
}

TEST_F(HeadlessWindowTest, MissingImagesAndFontsNeverFailAPaint) {
  std::u16string skin = WriteSkin(R"(<Window size="120,60">
      <Font id="0" name="No Such Face At All" size="14" default="true"/>
      <HorizontalLayout bkcolor="#FF00FF00">
        <Control name="pic" width="40" bkimage="missing.png"/>
        <Label name="text" text="中文字" textcolor="#FF000000"/>
      </HorizontalLayout></Window>)");
  std::unique_ptr<TestWindow> window = Open(skin);
  ASSERT_NE(window, nullptr);
  const Image& image = window->Headless()->Render();
  EXPECT_TRUE(Near(image.GetPixel(20, 30), 0xFF00FF00));
  EXPECT_GT(CountInk(image, window->Find(u"text")->GetPos(), 0xFF00FF00), 60);
}

// Text widths reach Pango in units of 1/1024 pixel, held in an int. A label laid out wider
// than about two million pixels (a skin can ask for that) overflowed: 4194305 pixels became
// one pixel, and the text broke after every letter. Such widths now mean "no limit".
TEST(CairoCanvasTest, HugeTextWidthsDoNotWrapTheText) {
  Image target(8, 8);
  std::unique_ptr<Canvas> canvas = CreateImageCanvas(&target);
  ASSERT_NE(canvas, nullptr);
  FontSpec font;
  const std::u16string text = u"several words of text";
  const UiSize one_line = canvas->MeasureText(text, font, 0);
  ASSERT_GT(one_line.cy, 0);
  for (int width : {4194305, 2097153, 1 << 28, INT32_MAX}) {
    SCOPED_TRACE(width);
    const UiSize measured = canvas->MeasureText(text, font, width);
    EXPECT_EQ(measured.cy, one_line.cy);
    EXPECT_EQ(measured.cx, one_line.cx);
  }
  // Painting takes the same way; it must not fail either.
  canvas->PaintText(text, {0, 0, 4194305, 8}, font, 0xFF000000, kTextWordBreak | kTextEndEllipsis);
}

TEST_F(HeadlessWindowTest, ShowModalEndsOnQuitOrWhenTheWindowGoes) {
  std::unique_ptr<TestWindow> window = Open(UpdaterSkin());
  ASSERT_NE(window, nullptr);
  PostQuit(5);
  EXPECT_EQ(window->ShowModal(), 5);
  window->Close();
  EXPECT_EQ(window->ShowModal(), 0);
  EXPECT_EQ(window->final_messages, 1);
  EXPECT_EQ(window->GetHWND(), 0u);
}

}  // namespace
}  // namespace DuiLib
