// CWndShadow on Linux. Without X11 or without a compositing manager there is no shadow, and
// windows behave exactly as without one. On X11 the tests start their own Xvfb and Debian's
// xcompmgr as the compositing manager, open the updater's skin in real windows and look at the
// shadow as another client sees it (a second connection) and as a person sees it (screenshots
// of the whole screen). The test window with a round logo and a shadow runs as a program of its
// own, natively and (when the win32 build is named) under Wine.
//
// Order matters in this file: a program registers the shadow class once, so the tests that see
// the registration refused come first.

#include "uiext/wnd_shadow.h"

// GoogleTest before Xlib: Xlib's macros (None, Bool, ...) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/strings.h"
#include "duilib/cairo/cairo_canvas.h"
#include "duilib/headless/headless_backend.h"
#include "duilib/message_layer.h"
#include "duilib/ui_lib.h"
#include "duilib/x11/x11_backend.h"
#include "support/test_support.h"
#include "support/x_server_posix.h"
#include "uiext/round_image.h"

namespace DuiLib {
namespace {

using halvex::kPathSeparator;
using halvex::test::Child;
using halvex::test::SpawnOptions;

constexpr int kToolTimeoutMs = 20000;
// A first Wine process on a new display may take a while to come up.
constexpr int kWineTimeoutMs = 90000;
constexpr uintptr_t kPollTimer = 0x5EED;
// What the programs give their windows.
constexpr int kShadowSize = 4;
// Alpha of the shadow's black outwards from the parent's edge.
constexpr int kShadowRamp[] = {46, 35, 23, 11};

std::u16string U16(const std::string& text) {
  return halvex::Utf8ToWide(text);
}

std::u16string BuildFolder() {
  return halvex::GetModuleFolder() + kPathSeparator + u"..";
}

std::u16string UpdaterSkin() {
  return BuildFolder() + kPathSeparator + u"bin" + kPathSeparator + u"skin" + kPathSeparator +
         u"xml" + kPathSeparator + u"liveupdater.xml";
}

class CountingTarget : public MessageTarget {
 public:
  void HandleMessage(uint32_t, uintptr_t, intptr_t) override { ++messages; }
  int messages = 0;
};

// Without an X display (the headless backend) nothing is registered and nothing is hooked.
TEST(WndShadowPosixTest, HeadlessWindowsGetNoShadow) {
  SetWindowBackend(std::make_unique<HeadlessBackend>());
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
  ShutdownWindowBackend();
}

// --- X11 ------------------------------------------------------------------------------------

// A private X server for the suite, without a window manager; the compositing manager is
// started on it by the first test, once the registration without one has been seen.
halvex::test::XServer* g_server = nullptr;
bool g_compositor_started = false;

SpawnOptions OnPrivateDisplay() {
  return g_server->OnScreen();
}

int RunTool(const std::u16string& program, const std::vector<std::u16string>& args) {
  return g_server->RunTool(program, args, kToolTimeoutMs);
}

// Starts xcompmgr on the private display and waits until it owns the compositing selection.
bool StartCompositor() {
  g_compositor_started = true;
  return g_server->StartCompositor(10000);
}

// The whole screen as the X server (and the compositing manager) shows it.
bool Screenshot(const std::u16string& path, Image* image) {
  return RunTool(u"import", {u"-window", u"root", path}) == 0 && LoadPngImage(path, image);
}

int Channel(uint32_t pixel, int shift) {
  return static_cast<int>((pixel >> shift) & 0xFF);
}
bool Near(uint32_t pixel, UiColor color, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(Channel(pixel, shift) - Channel(color, shift)) > tolerance)
      return false;
  }
  return true;
}

// The shadow's four pixels outside the middle of each edge of |rect| and the first pixel past
// them: the blurred ramp of black over the desktop (what the compositing manager shows where no
// window is: its own grey), then the desktop itself.
bool ShadowRampAround(const Image& screen, const UiRect& rect, std::string* why) {
  const int mid_x = (rect.left + rect.right) / 2;
  const int mid_y = (rect.top + rect.bottom) / 2;
  struct Edge {
    const char* name;
    int x, y, dx, dy;  // the first pixel outside the edge, and the outward step
  } edges[] = {
      {"top", mid_x, rect.top - 1, 0, -1},
      {"bottom", mid_x, rect.bottom, 0, 1},
      {"left", rect.left - 1, mid_y, -1, 0},
      {"right", rect.right, mid_y, 1, 0},
  };
  for (const Edge& e : edges) {
    const uint32_t desktop = screen.GetPixel(e.x + 20 * e.dx, e.y + 20 * e.dy);
    if (Channel(desktop, 8) < 64) {
      *why = "no light desktop to see a shadow on";
      return false;
    }
    for (int i = 0; i <= 4; ++i) {
      const uint32_t pixel = screen.GetPixel(e.x + i * e.dx, e.y + i * e.dy);
      const int alpha = i < 4 ? kShadowRamp[i] : 0;
      UiColor expected = 0xFF000000;
      for (int shift : {0, 8, 16})
        expected |= static_cast<uint32_t>(Channel(desktop, shift) * (255 - alpha) / 255) << shift;
      if (!Near(pixel, expected, 3)) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "%s edge, %d out: %06X, expected %06X (alpha %d over %06X)", e.name, i + 1,
                      static_cast<unsigned>(pixel & 0xFFFFFF),
                      static_cast<unsigned>(expected & 0xFFFFFF), alpha,
                      static_cast<unsigned>(desktop & 0xFFFFFF));
        *why = text;
        return false;
      }
    }
  }
  return true;
}

// For people: the part of a screenshot around a window, kept in the build folder
// (screenshots/), where the README's pictures come from.
bool KeepScreenshot(const Image& screen, const UiRect& window, const std::u16string& name) {
  const std::u16string shots = BuildFolder() + kPathSeparator + u"screenshots";
  halvex::CreateFolder(shots);
  Image crop(window.GetWidth() + 40, window.GetHeight() + 40);
  for (int y = 0; y < crop.GetHeight(); ++y) {
    for (int x = 0; x < crop.GetWidth(); ++x)
      crop.SetPixel(x, y, screen.GetPixel(window.left - 20 + x, window.top - 20 + y));
  }
  return SavePngImage(crop, shots + kPathSeparator + name);
}

// The updater's skin with a round logo and the programs' shadow, attached in InitWindow.
class ShadowedWindow : public WindowImplBase {
 public:
  std::function<void(uint32_t, uintptr_t)> on_message;
  CWndShadow shadow;

 protected:
  const char16_t* GetWindowClassName() const override { return u"ShadowedWindow"; }
  CDuiString GetSkinFolder() override { return u""; }
  CDuiString GetSkinFile() override { return UpdaterSkin(); }
  CControlUI* CreateControl(const char16_t* class_name) override {
    return CDuiString(class_name).CompareNoCase(u"RoundImage") == 0 ? new CRoundImageUI : nullptr;
  }
  void InitWindow() override {
    shadow.Attach(GetHWND());
    shadow.SetShadowSize(kShadowSize);
    shadow.SetOffset(0, 0);
  }
  intptr_t HandleCustomMessage(uint32_t message,
                               uintptr_t wparam,
                               intptr_t lparam,
                               bool& handled) override {
    if (on_message)
      on_message(message, wparam);
    return WindowImplBase::HandleCustomMessage(message, wparam, lparam, handled);
  }
};

// The shadow as another client sees it.
struct ShadowInfo {
  Window id = 0;
  UiRect rect;
  bool mapped = false;
  bool override_redirect = false;
  int depth = 0;
  int stack_index = -1;  // among the root's children, bottom first
  int parent_index = -1;
  int input_rectangles = -1;
};

class WndShadowX11Test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = new halvex::test::XServer();
    if (!g_server->Start()) {
      delete g_server;
      g_server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    g_compositor_started = false;
    delete g_server;
    g_server = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(g_server, nullptr) << "Xvfb could not be started";
    probe_ = XOpenDisplay(g_server->display().c_str());
    ASSERT_NE(probe_, nullptr);
    std::unique_ptr<X11Backend> backend = X11Backend::Open(g_server->display().c_str());
    ASSERT_NE(backend, nullptr);
    SetWindowBackend(std::move(backend));
    CPaintManagerUI::SetResourcePath((BuildFolder() + kPathSeparator + u"bin" + kPathSeparator +
                                      u"skin" + kPathSeparator + u"image")
                                         .c_str());
    Registration();
  }

  void TearDown() override {
    window_.reset();
    ShutdownWindowBackend();
    if (probe_ != nullptr)
      XCloseDisplay(probe_);
  }

  // What RegisterShadowClass answered: on the display without a compositing manager, then
  // with xcompmgr running, then once more. Done once for the process, by the first test.
  struct RegistrationResults {
    bool without_compositor = true;
    bool compositor_started = false;
    bool with_compositor = false;
    bool again = true;
  };
  const RegistrationResults& Registration() {
    static const RegistrationResults results = [this] {
      RegistrationResults r;
      r.without_compositor = CWndShadow::RegisterShadowClass(nullptr);
      r.compositor_started = StartCompositor();
      r.with_compositor = CWndShadow::RegisterShadowClass(nullptr);
      r.again = CWndShadow::RegisterShadowClass(nullptr);
      return r;
    }();
    return results;
  }

  // Serves messages until |done| holds (true) or |timeout_ms| passes (false); |done| is asked
  // every 20 ms and after the window's messages.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    window_->on_message = [&](uint32_t message, uintptr_t wparam) {
      if (message != WM_TIMER || wparam != kPollTimer)
        return;
      XSync(probe_, False);
      if (done())
        PostQuit(0);
      else if (std::chrono::steady_clock::now() > deadline)
        PostQuit(1);
    };
    StartTimer(window_->GetHWND(), kPollTimer, 20);
    const int code = GetWindowBackend()->RunMessageLoop();
    StopTimer(window_->GetHWND(), kPollTimer);
    window_->on_message = nullptr;
    return code == 0;
  }

  // Opens the shadowed updater window centred on the screen, shown.
  void OpenShown() {
    window_ = std::make_unique<ShadowedWindow>();
    ASSERT_NE(window_->Create(0, u"Halvex更新程序", WS_POPUP | WS_CLIPCHILDREN, 0), 0u);
    window_->CenterWindow();
    window_->ShowWindow(true, true);
  }

  Window Parent() const { return static_cast<Window>(window_->GetHWND()); }
  UiRect ParentRect() const { return window_->GetNativeWindow()->GetWindowRect(); }

  // The parent's rectangle grown by the shadow's size on every side.
  UiRect Around(const UiRect& rect) const {
    return {rect.left - kShadowSize, rect.top - kShadowSize, rect.right + kShadowSize,
            rect.bottom + kShadowSize};
  }

  // The shadow windows of |parent|: the root's children named "DravoShadowWnd" that say they
  // belong to it.
  std::vector<ShadowInfo> ShadowsOf(Window parent) {
    std::vector<ShadowInfo> found;
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(probe_, DefaultRootWindow(probe_), &root_return, &parent_return, &children,
                    &count)) {
      return found;
    }
    int parent_index = -1;
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == parent)
        parent_index = static_cast<int>(i);
    }
    for (unsigned int i = 0; i < count; ++i) {
      XClassHint hint = {};
      if (!XGetClassHint(probe_, children[i], &hint))
        continue;
      const bool named =
          hint.res_class != nullptr && std::string(hint.res_class) == "DravoShadowWnd";
      XFree(hint.res_name);
      XFree(hint.res_class);
      Window owner = 0;
      if (!named || !XGetTransientForHint(probe_, children[i], &owner) || owner != parent)
        continue;
      ShadowInfo info;
      info.id = children[i];
      XWindowAttributes attributes;
      if (XGetWindowAttributes(probe_, children[i], &attributes)) {
        info.rect = {attributes.x, attributes.y, attributes.x + attributes.width,
                     attributes.y + attributes.height};
        info.mapped = attributes.map_state == IsViewable;
        info.override_redirect = attributes.override_redirect != 0;
        info.depth = attributes.depth;
      }
      info.stack_index = static_cast<int>(i);
      info.parent_index = parent_index;
      int rectangles = 0;
      int ordering = 0;
      XRectangle* input =
          XShapeGetRectangles(probe_, children[i], ShapeInput, &rectangles, &ordering);
      info.input_rectangles = rectangles;
      if (input != nullptr)
        XFree(input);
      found.push_back(info);
    }
    if (children != nullptr)
      XFree(children);
    return found;
  }

  // True once |parent| has exactly one shadow, mapped or not as |mapped| says, at |rect|.
  bool ShadowIs(Window parent, bool mapped, const UiRect& rect) {
    const std::vector<ShadowInfo> shadows = ShadowsOf(parent);
    return shadows.size() == 1 && shadows[0].mapped == mapped &&
           (!mapped || shadows[0].rect == rect);
  }

  std::string Describe(Window parent) {
    std::string text;
    for (const ShadowInfo& s : ShadowsOf(parent)) {
      text += "shadow " + std::to_string(s.id) + " (" + std::to_string(s.rect.left) + "," +
              std::to_string(s.rect.top) + ")-(" + std::to_string(s.rect.right) + "," +
              std::to_string(s.rect.bottom) + ") mapped " + std::to_string(s.mapped) + "; ";
    }
    const UiRect p = ParentRect();
    return text + "parent (" + std::to_string(p.left) + "," + std::to_string(p.top) + ")-(" +
           std::to_string(p.right) + "," + std::to_string(p.bottom) + ")";
  }

  halvex::test::ScopedTempDir dir_;
  Display* probe_ = nullptr;
  std::unique_ptr<ShadowedWindow> window_;
};

TEST_F(WndShadowX11Test, RegistersOnlyWhileACompositingManagerRuns) {
  const RegistrationResults& r = Registration();
  EXPECT_FALSE(r.without_compositor);
  ASSERT_TRUE(r.compositor_started) << "xcompmgr did not take the compositing selection";
  EXPECT_TRUE(r.with_compositor);
  EXPECT_FALSE(r.again);
}

TEST_F(WndShadowX11Test, ShadowIsAClickThroughArgbWindowJustBelowItsParent) {
  ASSERT_TRUE(Registration().with_compositor);
  OpenShown();
  const UiRect rect = ParentRect();
  ASSERT_EQ(rect.GetWidth(), 480);
  ASSERT_EQ(rect.GetHeight(), 320);
  // Shown with the parent; the picture, W + 8 by H + 8 and centred on the parent, comes with
  // the parent's first paint.
  ASSERT_TRUE(RunUntil([&] { return ShadowIs(Parent(), true, Around(rect)); }))
      << Describe(Parent());
  const std::vector<ShadowInfo> shadows = ShadowsOf(Parent());
  ASSERT_EQ(shadows.size(), 1u);
  const ShadowInfo& shadow = shadows[0];
  EXPECT_EQ(shadow.rect.GetWidth(), 480 + 8);
  EXPECT_EQ(shadow.rect.GetHeight(), 320 + 8);
  EXPECT_TRUE(shadow.override_redirect);
  EXPECT_EQ(shadow.depth, 32);
  EXPECT_EQ(shadow.input_rectangles, 0) << "the shadow must take no pointer input";
  ASSERT_GE(shadow.parent_index, 0);
  EXPECT_EQ(shadow.stack_index, shadow.parent_index - 1) << "not just below the parent";
}

TEST_F(WndShadowX11Test, FollowsMovesAndHidesWithItsParent) {
  ASSERT_TRUE(Registration().with_compositor);
  OpenShown();
  const UiRect start = ParentRect();
  ASSERT_TRUE(RunUntil([&] { return ShadowIs(Parent(), true, Around(start)); }))
      << Describe(Parent());

  // A user drags the window by its caption (our own move loop: no window manager runs).
  const UiPoint grab{start.left + 120, start.top + 20};
  Child tool;
  ASSERT_TRUE(halvex::test::SpawnChild(
      u"xdotool",
      {u"mousemove", U16(std::to_string(grab.x)), U16(std::to_string(grab.y)), u"mousedown", u"1",
       u"mousemove", U16(std::to_string(grab.x + 70)), U16(std::to_string(grab.y + 50)), u"mouseup",
       u"1"},
      tool, OnPrivateDisplay()));
  const UiRect moved = start.Offset(70, 50);
  EXPECT_TRUE(RunUntil([&] {
    return ParentRect() == moved && ShadowIs(Parent(), true, Around(moved)) &&
           halvex::test::WaitChild(tool, 0) == 0;
  })) << Describe(Parent());

  // Resized by the program: smaller, then back to its size.
  const UiRect smaller{moved.left, moved.top, moved.right - 60, moved.bottom - 40};
  for (const UiRect& size : {smaller, moved}) {
    window_->GetNativeWindow()->SetWindowRect(size);
    EXPECT_TRUE(RunUntil([&] { return ShadowIs(Parent(), true, Around(size)); }))
        << Describe(Parent());
  }

  struct Case {
    const char* name;
    std::function<void()> hide;
  } cases[] = {
      {"hidden", [&] { window_->ShowWindow(false); }},
      {"minimised", [&] { SendMessageTo(window_->GetHWND(), WM_SYSCOMMAND, SC_MINIMIZE, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.hide();
    EXPECT_TRUE(RunUntil([&] { return ShadowIs(Parent(), false, {}); })) << Describe(Parent());
    window_->ShowWindow(true, false);
    EXPECT_TRUE(RunUntil([&] { return ShadowIs(Parent(), true, Around(moved)); }))
        << Describe(Parent());
  }

  // The parent's destruction takes the shadow window with it.
  const Window parent = Parent();
  const Window shadow = ShadowsOf(parent).at(0).id;
  SendMessageTo(window_->GetHWND(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(halvex::test::WaitUntil(
      [&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(probe_, shadow, &attributes) == 0;
      },
      kToolTimeoutMs));
}

// A press on the shadow reaches whatever lies below it, as if the shadow were not there.
TEST_F(WndShadowX11Test, ClicksGoThroughTheShadow) {
  ASSERT_TRUE(Registration().with_compositor);
  // Another client's window below everything, watching for presses.
  XSetWindowAttributes attributes = {};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(probe_, DefaultScreen(probe_));
  attributes.event_mask = ButtonPressMask;
  const Window below = XCreateWindow(probe_, DefaultRootWindow(probe_), 0, 0, 1280, 1024, 0,
                                     CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapWindow(probe_, below);
  XLowerWindow(probe_, below);
  XSync(probe_, False);

  OpenShown();
  const UiRect rect = ParentRect();
  ASSERT_TRUE(RunUntil([&] { return ShadowIs(Parent(), true, Around(rect)); }))
      << Describe(Parent());
  // Two pixels left of the parent: inside the shadow.
  const UiPoint on_shadow{rect.left - 2, (rect.top + rect.bottom) / 2};
  EXPECT_EQ(RunTool(u"xdotool", {u"mousemove", U16(std::to_string(on_shadow.x)),
                                 U16(std::to_string(on_shadow.y)), u"click", u"1"}),
            0);
  bool pressed = false;
  EXPECT_TRUE(halvex::test::WaitUntil(
      [&] {
        while (XPending(probe_) > 0) {
          XEvent event;
          XNextEvent(probe_, &event);
          pressed = pressed || (event.type == ButtonPress && event.xbutton.window == below);
        }
        return pressed;
      },
      kToolTimeoutMs));
  XDestroyWindow(probe_, below);
  XSync(probe_, False);
}

TEST_F(WndShadowX11Test, ShadowOnTheScreen) {
  ASSERT_TRUE(Registration().with_compositor);
  OpenShown();
  const UiRect rect = ParentRect();
  ASSERT_TRUE(RunUntil([&] { return ShadowIs(Parent(), true, Around(rect)); }))
      << Describe(Parent());
  Image screen;
  std::string why;
  EXPECT_TRUE(RunUntil(
      [&] {
        return Screenshot(dir_.Child(u"screen.png"), &screen) &&
               ShadowRampAround(screen, rect, &why);
      },
      kToolTimeoutMs))
      << why;
  // The window itself is unchanged by the shadow behind it: its caption and its white page.
  EXPECT_TRUE(Near(screen.GetPixel(rect.left + 240, rect.top + 6), 0xFF2F6FED, 8));
  EXPECT_TRUE(Near(screen.GetPixel(rect.left + 240, rect.top + 200), 0xFFFFFFFF, 8));
  // Rounded corners: the parent's shape is rounded, and so is the shadow's outline, which
  // leaves the desktop as it is at the outermost corner pixel.
  EXPECT_EQ(screen.GetPixel(rect.left - 4, rect.top - 4) & 0xFFFFFF,
            screen.GetPixel(rect.left - 24, rect.top - 24) & 0xFFFFFF);
}

// --- The test window with a round logo and a shadow, as a program of its own ---------------

// Starts round_image_test_window (the native one, or with |win32_build| the win32 build's
// under Wine) on the updater skin; its window's id and rectangle from its output.
bool StartTestWindow(const std::u16string& output,
                     Child& program,
                     UiRect* rect,
                     bool* shadows,
                     const std::string& win32_build = std::string()) {
  // The pointer out of the way, so no control starts hot.
  if (RunTool(u"xdotool", {u"mousemove", u"5", u"5"}) != 0)
    return false;
  SpawnOptions options = OnPrivateDisplay();
  options.output = output;
  bool started = false;
  if (win32_build.empty()) {
    started = halvex::test::SpawnChild(halvex::test::HelperPath(u"round_image_test_window"),
                                       {UpdaterSkin()}, program, options);
  } else {
    // Wine shows the Linux file system as drive Z:.
    std::string skin = "Z:" + win32_build + "/bin/skin/xml/liveupdater.xml";
    for (char& c : skin)
      c = c == '/' ? '\\' : c;
    started = halvex::test::SpawnChild(
        u"wine", {U16(win32_build + "/tests_bin/round_image_test_window.exe"), U16(skin)}, program,
        options);
  }
  if (!started)
    return false;
  std::vector<std::string> lines;
  if (!halvex::test::WaitUntil(
          [&] {
            std::string text;
            halvex::test::ReadFileBytes(output, text);
            lines = halvex::test::SplitLines(text);
            return lines.size() >= 2 ||
                   halvex::test::WaitChild(program, 0) != halvex::test::kStillRunning;
          },
          win32_build.empty() ? kToolTimeoutMs : kWineTimeoutMs) ||
      lines.size() < 2) {
    return false;
  }
  int flag = 0;
  unsigned long id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(lines[0].c_str(), "shadow %d", &flag) != 1 ||
      std::sscanf(lines[1].c_str(), "window %lu %d %d %d %d", &id, &x, &y, &w, &h) != 5) {
    return false;
  }
  *shadows = flag == 1;
  *rect = {x, y, x + w, y + h};
  return true;
}

// The logo: a circle of the blue picture with its white bars at the caption's left, the
// caption's blue at the corners of its square.
bool RoundLogoShows(const Image& screen, const UiRect& window) {
  const UiRect logo{window.left + 14, window.top + 8, window.left + 42, window.top + 36};
  return Near(screen.GetPixel(logo.left, logo.top), 0xFF2F6FED, 8) &&
         Near(screen.GetPixel(logo.right - 1, logo.bottom - 1), 0xFF2F6FED, 8) &&
         Near(screen.GetPixel(logo.left + 14, logo.top + 14), 0xFFFFFFFF, 8) &&
         !Near(screen.GetPixel(logo.left + 3, logo.top + 14), 0xFF2F6FED, 8);
}

class RoundImageWindowTest : public WndShadowX11Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_server, nullptr) << "Xvfb could not be started";
    probe_ = XOpenDisplay(g_server->display().c_str());
    ASSERT_NE(probe_, nullptr);
    if (!g_compositor_started) {
      ASSERT_TRUE(StartCompositor());
    }
    ASSERT_TRUE(g_server->CompositorRunning());
  }
  void TearDown() override {
    if (probe_ != nullptr)
      XCloseDisplay(probe_);
    probe_ = nullptr;
  }

  // Opens the test window, checks the round logo and, when |expect_shadow|, the shadow's ramp
  // on a screenshot, keeps it as |keep|, and closes the window by its close button.
  void CheckTestWindow(const std::string& win32_build, const std::u16string& keep) {
    Child program;
    UiRect rect;
    bool shadows = false;
    const std::u16string output = dir_.Child(u"window.out");
    ASSERT_TRUE(StartTestWindow(output, program, &rect, &shadows, win32_build));
    EXPECT_TRUE(shadows);
    EXPECT_EQ(rect.GetWidth(), 480);
    EXPECT_EQ(rect.GetHeight(), 320);
    Image screen;
    std::string why;
    EXPECT_TRUE(halvex::test::WaitUntil(
        [&] {
          return Screenshot(dir_.Child(u"screen.png"), &screen) && RoundLogoShows(screen, rect) &&
                 ShadowRampAround(screen, rect, &why);
        },
        win32_build.empty() ? kToolTimeoutMs : kWineTimeoutMs))
        << why;
    EXPECT_TRUE(KeepScreenshot(screen, rect, keep));
    EXPECT_EQ(RunTool(u"xdotool", {u"mousemove", U16(std::to_string(rect.right - 22)),
                                   U16(std::to_string(rect.top + 22)), u"click", u"1"}),
              0);
    EXPECT_EQ(halvex::test::WaitChild(program, kToolTimeoutMs), 0);
  }
};

TEST_F(RoundImageWindowTest, NativeWindowWithRoundLogoAndShadow) {
  CheckTestWindow(std::string(), u"round-image-shadow-x11.png");
}

// The win32 build's program under Wine on the same screen: the circle drawn by GDI+, the
// shadow a layered window. Runs when the win32 build is named (scripts/test.sh names it, with a
// prepared WINEPREFIX).
TEST_F(RoundImageWindowTest, Win32WindowWithRoundLogoAndShadowUnderWine) {
  const std::string win32_build = halvex::test::GetEnvOr("HALVEX_WIN32_BUILD_DIR", "");
  if (win32_build.empty())
    GTEST_SKIP() << "HALVEX_WIN32_BUILD_DIR is not set";
  CheckTestWindow(win32_build, u"round-image-shadow-wine.png");
}

}  // namespace
}  // namespace DuiLib
