// The Win32 backend with real windows. In-process checks run on any Windows: the lifecycle the
// delegate sees, subclassing through GWLP_WNDPROC, the window region, icons from resources,
// buffered painting, close handling, timers and cross-thread posts through the real loop.
// Under Wine the windows are also on an X screen (Xvfb in CI), which the tests drive the way a
// user does (xdotool) and photograph (ImageMagick's import), checking what is seen by pixels.

#include "duilib/win/win32_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "common/win_util.h"
#include "duilib/message_layer.h"
#include "support/screen_test_util_win.h"

namespace DuiLib {
namespace {

using test::PumpUntil;
using test::ShellQuote;

constexpr int kTimeoutMs = 10000;
constexpr UiColor kBackground = 0xFF2060C0;
constexpr UiColor kBand = 0xFFE03020;
constexpr UiColor kCorner = 0xFF20C040;

// A window's delegate that records what reaches it and answers as a test configures it.
class TestWindow : public NativeWindowDelegate {
 public:
  // Returns true when it handled the message (with *result as the answer).
  using Handler =
      std::function<bool(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t* result)>;

  TestWindow() : native_(std::make_unique<Win32Window>(this)) {}
  ~TestWindow() { native_.reset(); }

  bool Open(const UiRect& rect,
            const std::u16string& title = u"Halvex backend test",
            uint32_t style = WS_POPUP) {
    NativeWindowParams params;
    params.class_name = u"HalvexBackendTest";
    params.title = title;
    params.style = style;
    params.x = rect.left;
    params.y = rect.top;
    params.width = rect.GetWidth();
    params.height = rect.GetHeight();
    return native_->Create(params);
  }
  // Opens, shows and waits for the first complete paint.
  bool OpenShown(const UiRect& rect, const std::u16string& title = u"Halvex backend test") {
    if (!Open(rect, title))
      return false;
    native_->Show(SW_SHOWNORMAL);
    return PumpUntil([this] { return paints > 0; }, kTimeoutMs);
  }

  Win32Window* native() const { return native_.get(); }
  WindowHandle handle() const { return native_ != nullptr ? native_->GetHandle() : 0; }
  HWND hwnd() const { return reinterpret_cast<HWND>(handle()); }
  void DeleteNative() { native_.reset(); }
  bool Saw(uint32_t message) const {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  size_t IndexOf(uint32_t message) const {
    return std::find(messages.begin(), messages.end(), message) - messages.begin();
  }

  std::vector<uint32_t> messages;
  Handler handler;
  std::function<void(Canvas*)> painter;
  int paints = 0;
  UiRect last_dirty;
  bool forget_end_paint = false;
  // Hit-testing: HTCAPTION above |caption_height|, HTBOTTOMRIGHT in the |border| pixels at the
  // bottom-right corner, HTCLIENT elsewhere; both 0: Windows' default answer.
  int caption_height = 0;
  int border = 0;

 private:
  intptr_t OnNativeMessage(WindowHandle /*window*/,
                           uint32_t message,
                           uintptr_t wparam,
                           intptr_t lparam) override {
    messages.push_back(message);
    intptr_t result = 0;
    if (handler && handler(message, wparam, lparam, &result))
      return result;
    switch (message) {
      case WM_NCHITTEST:
        if (caption_height > 0 || border > 0) {
          UiPoint point = native_->ScreenToClient({LParamX(lparam), LParamY(lparam)});
          UiRect client = native_->GetClientRect();
          if (border > 0 && point.x >= client.right - border && point.y >= client.bottom - border)
            return HTBOTTOMRIGHT;
          return point.y < caption_height ? HTCAPTION : HTCLIENT;
        }
        break;
      case WM_PAINT: {
        UiRect dirty;
        if (Canvas* canvas = native_->BeginPaint(&dirty)) {
          if (painter)
            painter(canvas);
          ++paints;
          last_dirty = dirty;
          if (!forget_end_paint)
            native_->EndPaint();
        }
        return 0;
      }
      default:
        break;
    }
    return native_ != nullptr ? native_->DefaultProc(message, wparam, lparam) : 0;
  }

  std::unique_ptr<Win32Window> native_;
};

TEST(Win32WindowTest, LifecycleReachesTheDelegateInOrder) {
  TestWindow window;
  ASSERT_TRUE(window.Open({10, 20, 210, 120}));
  WindowHandle handle = window.handle();
  ASSERT_NE(handle, 0u);
  EXPECT_TRUE(IsWindowAlive(handle));
  ASSERT_FALSE(window.messages.empty());
  EXPECT_EQ(window.messages.front(), static_cast<uint32_t>(WM_NCCREATE));
  EXPECT_LT(window.IndexOf(WM_NCCREATE), window.IndexOf(WM_CREATE));
  EXPECT_EQ(window.native()->GetWindowRect(), (UiRect{10, 20, 210, 120}));
  EXPECT_EQ(window.native()->GetClientRect(), (UiRect{0, 0, 200, 100}));
  UiPoint screen = window.native()->ClientToScreen({5, 6});
  EXPECT_EQ(screen.x, 15);
  EXPECT_EQ(screen.y, 26);
  UiPoint back = window.native()->ScreenToClient(screen);
  EXPECT_EQ(back.x, 5);
  EXPECT_EQ(back.y, 6);
  EXPECT_FALSE(window.native()->IsVisible());
  window.native()->Show(SW_SHOWNORMAL);
  EXPECT_TRUE(window.native()->IsVisible());
  EXPECT_TRUE(window.Saw(WM_SHOWWINDOW));

  window.messages.clear();
  window.native()->Destroy();
  EXPECT_EQ(window.handle(), 0u);
  EXPECT_FALSE(IsWindowAlive(handle));
  ASSERT_FALSE(window.messages.empty());
  EXPECT_EQ(window.messages.back(), static_cast<uint32_t>(WM_NCDESTROY));
  EXPECT_LT(window.IndexOf(WM_DESTROY), window.IndexOf(WM_NCDESTROY));
  // Nothing is left to act on.
  EXPECT_EQ(window.native()->DefaultProc(WM_NCHITTEST, 0, 0), 0);
  EXPECT_EQ(window.native()->BeginPaint(nullptr), nullptr);
}

TEST(Win32WindowTest, EndsOfAWindowsLife) {
  struct Case {
    const char* name;
    // Set up the window (which is open) and end it; returns false when it could not open.
    std::function<bool(TestWindow&)> run;
    bool delegate_told_of_destruction;
  } cases[] = {
      {"WM_CREATE answers -1: Create fails and the window is gone",
       [](TestWindow& w) {
         w.handler = [](uint32_t message, uintptr_t, intptr_t, intptr_t* result) {
           *result = -1;
           return message == WM_CREATE;
         };
         EXPECT_FALSE(w.Open({0, 0, 50, 50}));
         return true;
       },
       true},
      {"the window object is deleted with its window alive",
       [](TestWindow& w) {
         if (!w.Open({0, 0, 50, 50}))
           return false;
         w.messages.clear();
         w.DeleteNative();
         return true;
       },
       false},
      {"the delegate deletes the window object on WM_NCDESTROY",
       [](TestWindow& w) {
         if (!w.Open({0, 0, 50, 50}))
           return false;
         w.handler = [&w](uint32_t message, uintptr_t, intptr_t, intptr_t*) {
           if (message != WM_NCDESTROY)
             return false;
           w.DeleteNative();  // as a window that deletes itself in OnFinalMessage
           return true;
         };
         w.native()->Destroy();
         return true;
       },
       true},
      {"the system close command closes and destroys the window",
       [](TestWindow& w) {
         if (!w.Open({0, 0, 50, 50}))
           return false;
         w.messages.clear();
         SendMessageTo(w.handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
         EXPECT_LT(w.IndexOf(WM_SYSCOMMAND), w.IndexOf(WM_CLOSE));
         EXPECT_LT(w.IndexOf(WM_CLOSE), w.IndexOf(WM_DESTROY));
         return true;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    ASSERT_TRUE(c.run(window));
    HWND seen = nullptr;
    for (HWND hwnd = FindWindowW(L"HalvexBackendTest", nullptr); hwnd != nullptr;
         hwnd = FindWindowExW(nullptr, hwnd, L"HalvexBackendTest", nullptr)) {
      seen = hwnd;
    }
    EXPECT_EQ(seen, nullptr) << "a window of the test class is still there";
    EXPECT_EQ(window.handle(), 0u);
    EXPECT_EQ(window.Saw(WM_NCDESTROY), c.delegate_told_of_destruction);
    if (c.delegate_told_of_destruction) {
      EXPECT_EQ(window.messages.back(), static_cast<uint32_t>(WM_NCDESTROY));
    }
  }
}

// What a subclassing procedure saw: messages in order, and the window region's size at WM_SIZE.
struct SubclassLog {
  WindowProc previous = nullptr;
  std::vector<uint32_t> messages;
  UiSize region_at_size;
};
SubclassLog* g_subclass_log = nullptr;

intptr_t HALVEX_CALLBACK LoggingProc(WindowHandle window,
                                     uint32_t message,
                                     uintptr_t wparam,
                                     intptr_t lparam) {
  g_subclass_log->messages.push_back(message);
  if (message == WM_SIZE) {
    // What the drop shadow does at this point: read the window's shape.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    RECT box = {};
    if (GetWindowRgn(reinterpret_cast<HWND>(window), region) != ERROR)
      GetRgnBox(region, &box);
    DeleteObject(region);
    g_subclass_log->region_at_size = {box.right - box.left, box.bottom - box.top};
  }
  return CallWindowProcedure(g_subclass_log->previous, window, message, wparam, lparam);
}

TEST(Win32WindowTest, SubclassSeesEveryMessageFirstAndPassesItOn) {
  TestWindow window;
  ASSERT_TRUE(window.Open({0, 0, 100, 80}));
  window.native()->SetRoundCorner(12, 12);
  SubclassLog log;
  g_subclass_log = &log;
  log.previous = SetWindowProc(window.handle(), &LoggingProc);
  ASSERT_NE(log.previous, nullptr);
  EXPECT_EQ(GetWindowProc(window.handle()), &LoggingProc);

  constexpr uint32_t kSent = WM_USER + 7;
  constexpr uint32_t kPosted = WM_USER + 8;
  uintptr_t sent_wparam = 0;
  window.handler = [&](uint32_t message, uintptr_t wparam, intptr_t, intptr_t* result) {
    if (message == kSent) {
      sent_wparam = wparam;
      // The subclass saw it before us.
      EXPECT_EQ(log.messages.back(), kSent);
      *result = 55;
      return true;
    }
    return false;
  };
  EXPECT_EQ(SendMessageTo(window.handle(), kSent, 3, 0), 55);
  EXPECT_EQ(sent_wparam, 3u);
  ASSERT_TRUE(PostMessageTo(window.handle(), kPosted, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return window.Saw(kPosted); }, kTimeoutMs));
  EXPECT_NE(std::find(log.messages.begin(), log.messages.end(), kPosted), log.messages.end());

  // A size change: by the time WM_SIZE passes the subclass, the round shape already has the
  // new size (the shadow builds its picture from it there).
  window.native()->SetWindowRect({0, 0, 160, 120});
  EXPECT_TRUE(window.Saw(WM_SIZE));
  EXPECT_EQ(log.region_at_size.cx, 160);
  EXPECT_EQ(log.region_at_size.cy, 120);

  window.native()->Destroy();
  EXPECT_EQ(log.messages.back(), static_cast<uint32_t>(WM_NCDESTROY));
  g_subclass_log = nullptr;
}

TEST(Win32WindowTest, RoundCornersShapeTheWindowUntilTurnedOff) {
  TestWindow window;
  ASSERT_TRUE(window.Open({0, 0, 120, 90}));
  window.native()->SetRoundCorner(16, 16);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(window.hwnd(), region), ERROR);
  struct Probe {
    int x, y;
    bool inside;
  } probes[] = {
      {0, 0, false},  {119, 0, false}, {0, 89, false},   {119, 89, false},  // corners cut off
      {60, 0, true},  {60, 89, true},  {0, 45, true},    {119, 45, true},   // edges kept whole
      {60, 45, true}, {4, 4, true},    {120, 45, false}, {60, 90, false},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(PtInRegion(region, p.x, p.y) != FALSE, p.inside) << p.x << "," << p.y;
  DeleteObject(region);

  window.native()->SetRoundCorner(0, 0);
  region = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(window.hwnd(), region), ERROR);  // no region: a plain rectangle
  DeleteObject(region);
}

TEST(Win32WindowTest, IconsComeFromTheProgramsResources) {
  TestWindow window;
  ASSERT_TRUE(window.Open({0, 0, 60, 60}));
  auto icon = [&](WPARAM kind) {
    return reinterpret_cast<HICON>(SendMessageW(window.hwnd(), WM_GETICON, kind, 0));
  };
  auto width = [](HICON handle) {
    ICONINFO info = {};
    if (!GetIconInfo(handle, &info))
      return 0;
    BITMAP bitmap = {};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor)
      DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return static_cast<int>(bitmap.bmWidth);
  };
  EXPECT_EQ(icon(ICON_BIG), nullptr);
  window.native()->SetIcon(7);  // testdata/test_icon.rc
  HICON big = icon(ICON_BIG);
  HICON small = icon(ICON_SMALL);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(width(big), GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(width(small), GetSystemMetrics(SM_CXSMICON));
  // A number the program has no icon for changes nothing.
  window.native()->SetIcon(4242);
  window.native()->SetIcon(-1);
  EXPECT_EQ(icon(ICON_BIG), big);
  EXPECT_EQ(icon(ICON_SMALL), small);
}

TEST(Win32WindowTest, PaintingIsBufferedAndValidatesWhatWasDamaged) {
  TestWindow window;
  window.painter = [](Canvas* canvas) { canvas->FillRect({0, 0, 400, 400}, kBackground); };
  ASSERT_TRUE(window.OpenShown({30, 30, 230, 130}));
  EXPECT_EQ(window.last_dirty, (UiRect{0, 0, 200, 100}));
  // Only inside WM_PAINT.
  EXPECT_EQ(window.native()->BeginPaint(nullptr), nullptr);

  const UiRect damaged{10, 10, 30, 20};
  window.native()->Invalidate(&damaged);
  ASSERT_TRUE(PumpUntil([&] { return window.paints == 2; }, kTimeoutMs));
  EXPECT_EQ(window.last_dirty, (UiRect{10, 10, 30, 20}));
  EXPECT_FALSE(GetUpdateRect(window.hwnd(), nullptr, FALSE));

  // A painter that never ends its paint: the backend ends it, the damage is validated and no
  // stream of WM_PAINT follows. The post proves the queue has been served past that point.
  window.forget_end_paint = true;
  window.native()->Invalidate(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return window.paints == 3; }, kTimeoutMs));
  EXPECT_FALSE(GetUpdateRect(window.hwnd(), nullptr, FALSE));
  constexpr uint32_t kMarker = WM_USER + 20;
  ASSERT_TRUE(PostMessageTo(window.handle(), kMarker, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return window.Saw(kMarker); }, kTimeoutMs));
  EXPECT_EQ(window.paints, 3);

  // GDI+ shut down and started again under a living window (CPaintManagerUI::Term, then more
  // windows): the window paints with a fresh canvas.
  window.forget_end_paint = false;
  StopGdiplus();
  window.native()->Invalidate(nullptr);
  EXPECT_TRUE(PumpUntil([&] { return window.paints == 4; }, kTimeoutMs));
  EXPECT_TRUE(IsGdiplusStarted());
}

TEST(Win32WindowTest, TheBackendStartsGdiplusAndItsShutdownEndsIt) {
  StopGdiplus();
  std::unique_ptr<WindowBackend> backend = CreateDefaultWindowBackend();
  ASSERT_NE(backend, nullptr);
  EXPECT_STREQ(backend->GetName(), "win32");
  // Before any window exists, as the programs (which never start it) rely on.
  EXPECT_TRUE(IsGdiplusStarted());
  backend->Shutdown();
  EXPECT_FALSE(IsGdiplusStarted());
}

TEST(Win32WindowTest, TimerAndPostFromAnotherThreadArriveThroughTheLoop) {
  Win32Backend backend;
  TestWindow window;
  ASSERT_TRUE(window.OpenShown({0, 0, 80, 60}));
  constexpr uintptr_t kTimer = 7;
  constexpr uintptr_t kDeadline = 99;
  constexpr uint32_t kPing = WM_USER + 3;
  int timers = 0;
  uintptr_t ping = 0;
  window.handler = [&](uint32_t message, uintptr_t wparam, intptr_t, intptr_t*) {
    if (message == WM_TIMER && wparam == kDeadline)
      PostQuit(-1);
    if (message == WM_TIMER && wparam == kTimer)
      ++timers;
    if (message == kPing)
      ping = wparam;
    if (timers > 0 && ping != 0) {
      StopTimer(window.handle(), kTimer);
      PostQuit(5);
    }
    return message == kPing;
  };
  ASSERT_TRUE(StartTimer(window.handle(), kDeadline, kTimeoutMs));
  ASSERT_TRUE(StartTimer(window.handle(), kTimer, 15));
  WindowHandle target = window.handle();
  std::thread worker([target] { PostMessageTo(target, kPing, 42, 0); });
  int code = backend.RunMessageLoop();
  worker.join();
  StopTimer(window.handle(), kDeadline);
  EXPECT_EQ(code, 5);
  EXPECT_GE(timers, 1);
  EXPECT_EQ(ping, 42u);
}

// --- On the X screen, under Wine ---

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::IsUnderWine())
      GTEST_SKIP() << "needs the X screen Wine draws on";
  }

  // A title no other window has, so xdotool finds ours.
  static std::u16string UniqueTitle(const char* what) {
    static int counter = 0;
    return halvex::Utf8ToWide(std::string("Halvex ") + what + " " +
                              std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(++counter));
  }

  // Photographs the screen until |check| accepts the picture (the window system may put our
  // pixels on the screen a moment after the paint) or the deadline passes.
  static bool CaptureUntil(const char16_t* name,
                           const std::function<bool(const Image&)>& check,
                           Image* screen) {
    std::u16string path = test::ScreenshotFolder() + u"\\" + name;
    const DWORD start = GetTickCount();
    do {
      PumpUntil([] { return true; }, 0);
      if (test::CaptureScreen(path, screen) && check(*screen))
        return true;
    } while (GetTickCount() - start < static_cast<DWORD>(kTimeoutMs));
    return false;
  }
};

UiColor ScreenColor(const Image& screen, int x, int y) {
  return screen.GetPixel(x, y) | 0xFF000000u;
}

TEST_F(ScreenTest, WindowShowsAtItsSizeWithChineseText) {
  TestWindow window;
  const UiRect rect{100, 120, 400, 320};  // 300 x 200
  const UiRect text_rect{20, 70, 280, 130};
  FontSpec font;
  font.face = u"Microsoft YaHei UI";  // what a skin names; Wine has no such face
  font.size = 24;
  window.painter = [&](Canvas* canvas) {
    canvas->FillRect({0, 0, 300, 200}, kBackground);
    canvas->FillRect({0, 0, 300, 20}, kBand);
    canvas->FillRect({280, 180, 300, 200}, kCorner);
    canvas->PaintText(u"正在更新，请稍候", text_rect, font, 0xFFFFFFFF,
                      kTextSingleLine | kTextCenter | kTextVCenter);
  };
  ASSERT_TRUE(window.OpenShown(rect, UniqueTitle("size")));
  EXPECT_EQ(window.native()->GetWindowRect(), rect);

  Image screen;
  auto shows_window = [&](const Image& s) {
    return ScreenColor(s, rect.left, rect.top) == kBand &&
           ScreenColor(s, rect.right - 1, rect.bottom - 1) == kCorner &&
           ScreenColor(s, rect.left + 5, rect.bottom - 5) == kBackground;
  };
  ASSERT_TRUE(CaptureUntil(u"win32_window_at_size.png", shows_window, &screen));
  // Exactly 300 x 200: the pixels just outside are not the window's.
  for (int y : {rect.top, rect.top + 100, rect.bottom - 1}) {
    EXPECT_NE(ScreenColor(screen, rect.left - 1, y), ScreenColor(screen, rect.left, y)) << y;
    EXPECT_NE(ScreenColor(screen, rect.right, y), ScreenColor(screen, rect.right - 1, y)) << y;
  }
  for (int x : {rect.left + 30, rect.left + 150, rect.right - 1}) {
    EXPECT_EQ(ScreenColor(screen, x, rect.top), kBand) << x;
    EXPECT_NE(ScreenColor(screen, x, rect.top - 1), kBand) << x;
    EXPECT_NE(ScreenColor(screen, x, rect.bottom), ScreenColor(screen, x, rect.bottom - 1)) << x;
  }
  // The text: light pixels inside its rectangle, none elsewhere on the blue.
  int inside = 0;
  int outside = 0;
  for (int y = rect.top + 20; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) {
      uint32_t c = screen.GetPixel(x, y);
      bool light = ((c >> 16) & 0xFF) > 0xC0 && ((c >> 8) & 0xFF) > 0xC0;
      if (!light)
        continue;
      if (text_rect.Offset(rect.left, rect.top).Contains({x, y}))
        ++inside;
      else
        ++outside;
    }
  }
  EXPECT_GT(inside, 300);
  EXPECT_EQ(outside, 0);
}

TEST_F(ScreenTest, PressesWorkAsWindowsMakesThemWork) {
  const UiRect start{200, 200, 440, 360};  // 240 x 160
  struct Case {
    const char* name;
    bool move_from_button_handler;  // HTCLIENT, then StartSystemMoveResize on WM_LBUTTONDOWN
    UiPoint press, release;
    UiRect expected;
    bool client_press;
  } cases[] = {
      {"a caption press drags the window",
       false,
       {300, 210},
       {360, 260},
       start.Offset(60, 50),
       false},
      {"a press on the bottom-right border resizes it",
       false,
       {437, 357},
       {477, 387},
       {200, 200, 480, 390},
       false},
      {"a press in the client area reaches the window", false, {300, 300}, {300, 300}, start, true},
      {"StartSystemMoveResize from the button handler drags it",
       true,
       {300, 300},
       {250, 280},
       start.Offset(-50, -20),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    window.caption_height = c.move_from_button_handler ? 0 : 30;
    window.border = c.move_from_button_handler ? 0 : 8;
    UiPoint client_down{-1, -1};
    bool released = false;
    window.handler = [&](uint32_t message, uintptr_t, intptr_t lparam, intptr_t* result) {
      if (message == WM_NCHITTEST && c.move_from_button_handler) {
        *result = HTCLIENT;
        return true;
      }
      if (message == WM_LBUTTONDOWN) {
        client_down = {LParamX(lparam), LParamY(lparam)};
        if (c.move_from_button_handler) {
          window.native()->StartSystemMoveResize(HTCAPTION,
                                                 window.native()->ClientToScreen(client_down));
        }
      }
      released = released || message == WM_LBUTTONUP;
      return false;
    };
    ASSERT_TRUE(window.OpenShown(start, UniqueTitle("press")));
    // xdotool's --sync waits for the pointer to arrive, so a press or release never happens
    // before the pointer is there; a move to where it already is would wait for ever.
    auto move = [](UiPoint to) {
      return " mousemove --sync " + std::to_string(to.x) + " " + std::to_string(to.y);
    };
    UiPoint middle{(c.press.x + c.release.x) / 2, (c.press.y + c.release.y) / 2};
    std::string drag = "xdotool mousemove 0 0" + move(c.press) + " mousedown 1";
    if (c.release.x != c.press.x || c.release.y != c.press.y)
      drag += move(middle) + move(c.release);
    drag += " mouseup 1";
    std::string output;
    ASSERT_EQ(test::RunUnixShell(drag, kTimeoutMs, &output), 0) << drag << "\n" << output;
    EXPECT_TRUE(
        PumpUntil([&] { return window.native()->GetWindowRect() == c.expected; }, kTimeoutMs))
        << "window at " << window.native()->GetWindowRect().left << ","
        << window.native()->GetWindowRect().top << " size "
        << window.native()->GetWindowRect().GetWidth() << "x"
        << window.native()->GetWindowRect().GetHeight();
    if (c.client_press) {
      EXPECT_EQ(client_down.x, c.press.x - start.left);
      EXPECT_EQ(client_down.y, c.press.y - start.top);
    } else {
      // The press went to Windows' move or size loop, not to the window's client area.
      EXPECT_FALSE(window.Saw(WM_LBUTTONDOWN));
    }
    if (c.client_press && !c.move_from_button_handler) {
      EXPECT_TRUE(PumpUntil([&] { return released; }, kTimeoutMs));
    }
  }
}

TEST_F(ScreenTest, WindowManagerCloseArrivesAsSystemClose) {
  TestWindow window;
  std::u16string title = UniqueTitle("close");
  ASSERT_TRUE(window.OpenShown({50, 50, 250, 150}, title));
  std::vector<uintptr_t> commands;
  window.handler = [&](uint32_t message, uintptr_t wparam, intptr_t, intptr_t*) {
    if (message == WM_SYSCOMMAND)
      commands.push_back(wparam & 0xFFF0);
    return false;
  };
  // The X window Wine made for ours, found by its title as any X client would, then sent what
  // a window manager sends when the user closes it.
  std::string script = std::string(HALVEX_WIN_TESTDATA) + "/send_wm_delete_window.py";
  std::string command =
      "id=$(xdotool search --name " + ShellQuote("^" + halvex::WideToUtf8(title) + "$") +
      " | head -n 1) && test -n \"$id\" && python3 " + ShellQuote(script) + " \"$id\"";
  std::string output;
  ASSERT_EQ(test::RunUnixShell(command, kTimeoutMs, &output), 0) << command << "\n" << output;
  ASSERT_TRUE(PumpUntil([&] { return window.Saw(WM_NCDESTROY); }, kTimeoutMs));
  EXPECT_EQ(commands, std::vector<uintptr_t>{SC_CLOSE});
  // Windows' own handling then closes and destroys the window.
  EXPECT_LT(window.IndexOf(WM_SYSCOMMAND), window.IndexOf(WM_CLOSE));
  EXPECT_LT(window.IndexOf(WM_CLOSE), window.IndexOf(WM_DESTROY));
}

}  // namespace
}  // namespace DuiLib
