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
#include "common/strings.h"
#include "duilib/cairo/cairo_canvas.h"
#include "duilib/dpi.h"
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

// On a high-DPI screen the window is the skin scaled: its size, the caption's height, the
// border and the text grow with the DPI, and presses land where things are drawn.
TEST_F(HeadlessWindowTest, HighDpiWindowIsTheSkinScaledAndAnswersAtScaledPlaces) {
  struct Case {
    int dpi;
    double scale;
  } cases[] = {{144, 1.5}, {192, 2.0}};
  // The title's ink at the skin's own size, for comparison.
  int title_ink_at_96 = 0;
  {
    std::unique_ptr<TestWindow> window = Open(UpdaterSkin());
    ASSERT_NE(window, nullptr);
    title_ink_at_96 =
        CountInk(window->Headless()->Render(), window->Find(u"lblTitle")->GetPos(), 0xFF2F6FED);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    SetWindowBackend(std::make_unique<HeadlessBackend>(UiRect{0, 0, 1920, 1440}, c.dpi));
    std::unique_ptr<TestWindow> window = Open(UpdaterSkin());
    ASSERT_NE(window, nullptr);
    HeadlessWindow* screen = window->Headless();
    auto px = [&](int units) { return ScaleValue(units, c.scale); };
    UiRect rect = screen->GetWindowRect();
    EXPECT_EQ(rect.GetWidth(), px(480));
    EXPECT_EQ(rect.GetHeight(), px(320));
    // Centred at that size.
    EXPECT_EQ(rect.left, (1920 - px(480)) / 2);

    const Image& image = screen->Render();
    ASSERT_EQ(image.GetWidth(), px(480));
    EXPECT_TRUE(Near(image.GetPixel(px(240), px(44) - 1), 0xFF2F6FED));  // caption's last row
    EXPECT_TRUE(Near(image.GetPixel(px(240), px(44)), 0xFFFFFFFF));      // the body below it
    for (int x = 0; x < px(1); ++x)
      EXPECT_TRUE(Near(image.GetPixel(x, px(160)), 0xFFC7D2E4)) << x;  // border, scaled
    EXPECT_TRUE(Near(image.GetPixel(px(1), px(160)), 0xFFFFFFFF));
    // Rounded corners at the scaled radius: a pixel the 1x radius would keep is cut away.
    EXPECT_EQ(image.GetPixel(1, 1) >> 24, 0u);
    // The title's glyphs grew with the font: their ink grows with the area.
    UiRect title = window->GetPaintManager().SkinToClient(window->Find(u"lblTitle")->GetPos());
    EXPECT_GT(CountInk(image, title, 0xFF2F6FED), title_ink_at_96 * c.scale * c.scale * 0.7);
    std::string name = "liveupdater-headless-" + std::to_string(c.dpi) + ".png";
    halvex::CreateFolder(halvex::GetModuleFolder() + kPathSeparator + u".." + kPathSeparator +
                         u"screenshots");
    screen->RenderToPng(halvex::GetModuleFolder() + kPathSeparator + u".." + kPathSeparator +
                        u"screenshots" + kPathSeparator + halvex::Utf8ToWide(name));

    // The caption drags from a point that is caption only at the scaled size.
    UiRect before = screen->GetWindowRect();
    screen->InjectPress({px(120), px(44) - 3});
    EXPECT_TRUE(screen->IsMovingOrSizing());
    screen->InjectMove({px(120) + 40, px(44) + 27});
    screen->InjectRelease({px(120) + 40, px(44) + 27});
    EXPECT_EQ(screen->GetWindowRect(), before.Offset(40, 30));
    // The close button's far corner, beyond its 1x place, clicks it.
    screen->InjectPress({px(480) - 3, px(44) - 3});
    EXPECT_FALSE(screen->IsMovingOrSizing());
    screen->InjectRelease({px(480) - 3, px(44) - 3});
    EXPECT_EQ(window->clicks, std::vector<std::u16string>{u"closebtn"});
    window.reset();
    ShutdownWindowBackend();
  }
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

// --- The keyboard ---------------------------------------------------------------------------

// Buttons the keyboard must visit, and those it must pass over: a disabled one, a hidden one,
// one on a page that is not shown; a label is no stop either.
constexpr char kKeySkin[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,260" focusbordercolor="#FFFF0000">
  <VerticalLayout bkcolor="#FFFFFFFF">
    <Button name="a" height="40" bkcolor="#FF203060"/>
    <Button name="off" height="30" enabled="false"/>
    <Button name="hidden" height="30" visible="false"/>
    <TabLayout name="tabs" height="40" selectedid="0">
      <HorizontalLayout><Button name="page0" bkcolor="#FF203060"/></HorizontalLayout>
      <HorizontalLayout><Button name="page1" bkcolor="#FF203060"/></HorizontalLayout>
    </TabLayout>
    <Label name="label" height="20" text="label"/>
    <Button name="ok" height="40" bkcolor="#FF203060"/>
  </VerticalLayout>
</Window>)";

class KeyboardTest : public HeadlessWindowTest {
 protected:
  std::unique_ptr<TestWindow> OpenKeySkin() {
    std::unique_ptr<TestWindow> window = Open(WriteSkin(kKeySkin));
    if (window != nullptr) {
      window->GetPaintManager().SetDefaultButton(u"ok");
      window->GetPaintManager().SetCancelButton(u"a");
      window->Headless()->Render();  // laid out
    }
    return window;
  }

  // One step of a user: "tab", "S-tab" (Shift), "C-tab" (Ctrl), "enter", "esc", "space" (press
  // and release), "space-down", "space-up", "blur" (the keyboard goes to another window),
  // "click:<name>" (the mouse).
  static void Do(TestWindow& window, const std::string& step) {
    HeadlessWindow* screen = window.Headless();
    KeyModifiers shift;
    shift.shift = true;
    KeyModifiers control;
    control.control = true;
    auto stroke = [&](int key, KeyModifiers modifiers, const std::u16string& text) {
      screen->InjectKey(key, true, modifiers, text);
      if (window.GetHWND() != 0)
        screen->InjectKey(key, false, modifiers);
    };
    if (step == "tab")
      stroke(VK_TAB, {}, u"\t");
    else if (step == "S-tab")
      stroke(VK_TAB, shift, u"\t");
    else if (step == "C-tab")
      stroke(VK_TAB, control, u"");
    else if (step == "enter")
      stroke(VK_RETURN, {}, u"\r");
    else if (step == "esc")
      stroke(VK_ESCAPE, {}, u"\x1b");
    else if (step == "space")
      stroke(VK_SPACE, {}, u" ");
    else if (step == "space-down")
      screen->InjectKey(VK_SPACE, true, {}, u" ");
    else if (step == "space-up")
      screen->InjectKey(VK_SPACE, false, {});
    else if (step == "blur")
      SendMessageTo(window.GetHWND(), WM_KILLFOCUS, 0, 0);
    else if (step.rfind("click:", 0) == 0) {
      std::u16string name = halvex::Utf8ToWide(step.substr(6));
      UiRect pos = window.Find(name.c_str())->GetPos();
      UiPoint center{(pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2};
      screen->InjectPress(center);
      screen->InjectRelease(center);
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
  }

  static std::string FocusName(TestWindow& window) {
    CControlUI* focus = window.GetPaintManager().GetFocus();
    return focus != nullptr ? halvex::WideToUtf8(focus->GetName().str()) : "";
  }
  static std::string Clicks(TestWindow& window) {
    std::string all;
    for (const std::u16string& name : window.clicks)
      all += (all.empty() ? "" : " ") + halvex::WideToUtf8(name);
    return all;
  }
};

TEST_F(KeyboardTest, KeysMoveTheFocusAndPressButtonsAsOnWindows) {
  struct Step {
    const char* keys;
    const char* focus;   // the focused button afterwards ("": none)
    const char* clicks;  // every click so far, in order
  };
  struct Case {
    const char* name;
    std::function<void(TestWindow&)> setup;
    std::vector<Step> steps;
    bool mark_shown;  // at the end
  };
  auto disable = [](const char16_t* name) {
    return [name](TestWindow& w) { w.Find(name)->SetEnabled(false); };
  };
  const Case kCases[] = {
      {"Tab visits the pressable buttons in skin order and wraps",
       nullptr,
       {{"tab", "a", ""}, {"tab", "page0", ""}, {"tab", "ok", ""}, {"tab", "a", ""}},
       true},
      {"Shift+Tab goes backwards from the last and wraps",
       nullptr,
       {{"S-tab", "ok", ""}, {"S-tab", "page0", ""}, {"S-tab", "a", ""}, {"S-tab", "ok", ""}},
       true},
      {"Ctrl+Tab is not ours", nullptr, {{"C-tab", "", ""}}, false},
      {"the shown page's button takes the place of the hidden one's",
       [](TestWindow& w) { static_cast<CTabLayoutUI*>(w.Find(u"tabs"))->SelectItem(1); },
       {{"tab", "a", ""}, {"tab", "page1", ""}, {"tab", "ok", ""}},
       true},
      {"Enter without focus presses the default button", nullptr, {{"enter", "", "ok"}}, false},
      {"Enter presses the focused button, not the default one",
       nullptr,
       {{"tab", "a", ""}, {"tab", "page0", ""}, {"enter", "page0", "page0"}},
       true},
      {"Enter presses nothing when the default button is disabled",
       disable(u"ok"),
       {{"enter", "", ""}},
       false},
      {"Enter presses nothing when the default button's page is hidden",
       [](TestWindow& w) {
         w.GetPaintManager().SetDefaultButton(u"page1");
       },
       {{"enter", "", ""}},
       false},
      {"Space presses on its release, as a Windows button does",
       nullptr,
       {{"tab", "a", ""}, {"space-down", "a", ""}, {"space-up", "a", "a"}, {"space", "a", "a a"}},
       true},
      {"the keyboard going elsewhere drops a held Space",
       nullptr,
       {{"tab", "a", ""}, {"space-down", "a", ""}, {"blur", "a", ""}, {"space-up", "a", ""}},
       true},
      {"a release without its press is no click",
       nullptr,
       {{"tab", "a", ""}, {"space-up", "a", ""}},
       true},
      {"Space without focus presses nothing", nullptr, {{"space", "", ""}}, false},
      {"Esc presses the cancel button", nullptr, {{"esc", "", "a"}}, false},
      {"Esc presses nothing when the cancel button is disabled",
       disable(u"a"),
       {{"esc", "", ""}, {"tab", "page0", ""}},
       true},
      {"a mouse press focuses the button without a mark, Tab goes on from it",
       nullptr,
       {{"click:page0", "page0", "page0"}, {"enter", "page0", "page0 page0"}, {"tab", "ok", "page0 page0"}},
       true},
      {"a mouse press alone shows no mark", nullptr, {{"click:ok", "ok", "ok"}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestWindow> window = OpenKeySkin();
    ASSERT_NE(window, nullptr);
    if (c.setup)
      c.setup(*window);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.keys);
      Do(*window, step.keys);
      EXPECT_EQ(FocusName(*window), step.focus);
      EXPECT_EQ(Clicks(*window), step.clicks);
    }
    EXPECT_EQ(window->GetPaintManager().IsFocusMarkShown(), c.mark_shown);
  }
}

TEST_F(KeyboardTest, FocusedButtonThatIsDisabledOrHiddenLaterGetsNoPress) {
  struct Case {
    const char* name;
    std::function<void(TestWindow&)> take_away;
  };
  const Case kCases[] = {
      {"disabled", [](TestWindow& w) { w.Find(u"page0")->SetEnabled(false); }},
      {"hidden", [](TestWindow& w) { w.Find(u"page0")->SetVisible(false); }},
      {"its page hidden",
       [](TestWindow& w) { static_cast<CTabLayoutUI*>(w.Find(u"tabs"))->SelectItem(1); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestWindow> window = OpenKeySkin();
    ASSERT_NE(window, nullptr);
    Do(*window, "tab");
    Do(*window, "tab");
    ASSERT_EQ(FocusName(*window), "page0");
    Do(*window, "space-down");
    c.take_away(*window);
    Do(*window, "space-up");
    EXPECT_EQ(Clicks(*window), "");
    EXPECT_EQ(FocusName(*window), "");
    // Enter now goes to the default button; Tab starts again from the first.
    Do(*window, "enter");
    EXPECT_EQ(Clicks(*window), "ok");
    Do(*window, "tab");
    EXPECT_EQ(FocusName(*window), "a");
  }
}

// The mark: a 1-pixel frame in the skin's colour 3 pixels inside the focused button, drawn
// only once the keyboard moved the focus; before that the picture is what it always was.
TEST_F(KeyboardTest, FocusMarkIsDrawnInsideTheFocusedButtonOnlyAfterTheKeyboard) {
  std::unique_ptr<TestWindow> window = OpenKeySkin();
  ASSERT_NE(window, nullptr);
  HeadlessWindow* screen = window->Headless();
  const Image untouched = screen->Render();
  auto frame_pixels = [&](const Image& image, const char16_t* name, UiColor color) {
    UiRect r = CButtonUI::FocusMarkRect(window->Find(name)->GetPos());
    int on = 0;
    int all = 0;
    for (int x = r.left; x < r.right; ++x) {
      for (int y : {r.top, r.bottom - 1}) {
        ++all;
        on += Near(image.GetPixel(x, y), color, 0) ? 1 : 0;
      }
    }
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
      for (int x : {r.left, r.right - 1}) {
        ++all;
        on += Near(image.GetPixel(x, y), color, 0) ? 1 : 0;
      }
    }
    return on == all;
  };
  auto same = [](const Image& a, const Image& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
      return false;
    for (int y = 0; y < a.GetHeight(); ++y) {
      for (int x = 0; x < a.GetWidth(); ++x) {
        if (a.GetPixel(x, y) != b.GetPixel(x, y))
          return false;
      }
    }
    return true;
  };
  // Focus given without the keyboard (as a mouse press gives it): no mark, no pixel changed.
  ASSERT_TRUE(window->GetPaintManager().SetFocus(window->Find(u"ok")));
  EXPECT_TRUE(same(screen->Render(), untouched));

  struct Step {
    const char* keys;
    const char16_t* marked;
    const char16_t* unmarked;
  };
  const Step kSteps[] = {
      {"tab", u"a", u"ok"},
      {"tab", u"page0", u"a"},
      {"S-tab", u"a", u"page0"},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.keys);
    Do(*window, step.keys);
    const Image& image = screen->Render();
    EXPECT_TRUE(frame_pixels(image, step.marked, 0xFFFF0000));
    EXPECT_FALSE(frame_pixels(image, step.unmarked, 0xFFFF0000));
    // Only the frame: the button's face inside it keeps its colour.
    UiRect pos = window->Find(step.marked)->GetPos();
    EXPECT_TRUE(Near(image.GetPixel(pos.left + 1, pos.top + 1), 0xFF203060, 0));
    EXPECT_TRUE(Near(image.GetPixel(pos.left + 5, pos.top + 5), 0xFF203060, 0));
  }
}

// The key messages a window receives, in order.
std::vector<std::pair<uint32_t, uintptr_t>>* g_keys_seen = nullptr;
WindowProc g_key_previous = nullptr;
intptr_t HALVEX_CALLBACK KeySpyProc(WindowHandle window,
                                    uint32_t message,
                                    uintptr_t wparam,
                                    intptr_t lparam) {
  if (g_keys_seen != nullptr && message >= WM_KEYDOWN && message <= WM_SYSCHAR)
    g_keys_seen->emplace_back(message, wparam);
  return CallWindowProcedure(g_key_previous, window, message, wparam, lparam);
}

// Alt+F4 is the system's close on Linux too, also with no window manager to turn it into one;
// the characters a key types follow its key-down message.
TEST_F(KeyboardTest, AltF4IsTheSystemCloseAndCharactersFollowTheirKey) {
  std::unique_ptr<TestWindow> window = OpenKeySkin();
  ASSERT_NE(window, nullptr);
  std::vector<std::pair<uint32_t, uintptr_t>> seen;
  g_keys_seen = &seen;
  g_key_previous = SetWindowProc(window->GetHWND(), &KeySpyProc);
  KeyModifiers alt;
  alt.alt = true;
  window->handle_close = true;  // recorded, not acted on
  window->Headless()->InjectKey('A', true, {}, u"a");
  window->Headless()->InjectKey('A', false, {});
  window->Headless()->InjectKey(VK_F4, true, alt);
  window->Headless()->InjectKey(VK_F4, false, alt);
  const std::vector<std::pair<uint32_t, uintptr_t>> expected = {
      {WM_KEYDOWN, 'A'}, {WM_CHAR, u'a'}, {WM_KEYUP, 'A'},
      {WM_SYSKEYDOWN, VK_F4}, {WM_SYSKEYUP, VK_F4}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(window->syscommands, std::vector<uintptr_t>{SC_CLOSE});
  EXPECT_NE(window->GetHWND(), 0u);
  // Not held back: the window goes.
  window->handle_close = false;
  window->Headless()->InjectKey(VK_F4, true, alt);
  EXPECT_EQ(window->GetHWND(), 0u);
  EXPECT_EQ(window->final_messages, 1);
  g_keys_seen = nullptr;
}

}  // namespace
}  // namespace DuiLib
