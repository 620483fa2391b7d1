// The updater's window and the launcher's error window as a user meets them: the real programs
// of each target (natively, and the win32 build under Wine) on a private X screen with a
// window manager (openbox), driven with xdotool, and checked on what the screen shows.
//
// A window's picture is compared with a reference: the same skin, with the texts the program
// should be showing, opened by the target's own skin viewer on the same screen (so the same
// renderer and fonts draw both). Screenshots of the moments that matter are kept in the build
// folder's screenshots/ for people to look at.

#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/paths.h"
#include "common/strings.h"
#include "duilib/cairo/cairo_canvas.h"
#include "duilib/dpi.h"
#include "duilib/headless/headless_backend.h"
#include "duilib/ui_lib.h"
#include "e2e/target.h"
#include "support/http_test_server.h"
#include "support/test_support.h"
#include "support/text_order.h"
#include "support/x_server_posix.h"

namespace halvex {
namespace e2e {
namespace {

using DuiLib::Image;
using DuiLib::UiRect;
using test::InOrder;

// A first Wine process on a new screen takes its time.
constexpr int kStartMs = 90000;
constexpr int kToolMs = 20000;
constexpr int kFlowMs = 120000;

constexpr char kUpdaterTitle[] = "Halvex更新程序";
constexpr char kLauncherTitle[] = "Halvex启动程序";

std::u16string U16(const std::string& s) {
  return Utf8ToWide(s);
}

std::string Read(const std::string& path) {
  std::string bytes;
  return test::ReadFileBytes(U16(path), bytes) ? bytes : std::string("<missing>");
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// --- The screen -------------------------------------------------------------------------

// A private X server with a window manager, for the whole suite, and the tests' own
// connection to it.
class Desktop {
 public:
  ~Desktop() {
    if (x_ != nullptr)
      XCloseDisplay(x_);
  }

  bool Start() {
    if (!server_.Start())
      return false;
    x_ = XOpenDisplay(server_.display().c_str());
    // Windows come and go while the tests look at them (a frame the window manager drops in
    // the middle of a search, a program that just ended): a request about a window that is
    // gone fails here, and Xlib's default handler would end the whole test program for it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return x_ != nullptr;
  }

  const std::string& name() const { return server_.display(); }
  Display* x() const { return x_; }

  // xdotool on this screen; its exit code.
  int Tool(const std::vector<std::string>& args) {
    std::vector<std::u16string> wide;
    for (const std::string& a : args)
      wide.push_back(U16(a));
    return server_.RunTool(u"xdotool", wide, kToolMs);
  }
  bool MoveMouse(int x, int y) {
    return Tool({"mousemove", std::to_string(x), std::to_string(y)}) == 0;
  }
  bool Click(int x, int y) {
    return Tool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}) == 0;
  }
  // Activates |window| and waits until the keyboard focus is on it (or a window inside it):
  // a key sent before the window manager has moved the focus goes to whichever window had it.
  bool Focus(Window window, int timeout_ms) {
    if (Tool({"windowactivate", "--sync", std::to_string(window)}) != 0)
      return false;
    return test::WaitUntil([&] { return HasFocus(window); }, timeout_ms);
  }
  bool HasFocus(Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_, &focus, &revert);
    while (focus != 0 && focus != PointerRoot) {
      if (focus == window)
        return true;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(x_, focus, &root, &parent, &children, &count))
        return false;
      if (children != nullptr)
        XFree(children);
      if (parent == root)
        return false;
      focus = parent;
    }
    return false;
  }

  // The X resources programs read when they connect (what xrdb keeps on the root window);
  // empty: none.
  void SetResources(const std::string& resources) {
    Window root = DefaultRootWindow(x_);
    if (resources.empty()) {
      XDeleteProperty(x_, root, XA_RESOURCE_MANAGER);
    } else {
      XChangeProperty(x_, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(resources.data()),
                      static_cast<int>(resources.size()));
    }
    XSync(x_, False);
  }

  // The pointer where no window of the tests is, so no control starts out hot.
  bool ParkMouse() { return MoveMouse(5, 5); }

  // The viewable top-level window whose title is |title| (0: none).
  Window Find(const std::string& title) {
    XSync(x_, False);
    return FindBelow(DefaultRootWindow(x_), title, 0);
  }
  Window WaitFor(const std::string& title, int timeout_ms) {
    Window found = 0;
    test::WaitUntil([&] { return (found = Find(title)) != 0; }, timeout_ms);
    return found;
  }

  // Where the window is on the screen and how large it is; empty when it is gone.
  UiRect Rect(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x_, window, &attributes))
      return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    return {x, y, x + attributes.width, y + attributes.height};
  }

  // What the screen shows in |rect| (opaque 0xFFRRGGBB pixels).
  Image Grab(const UiRect& rect) {
    Image image(rect.GetWidth(), rect.GetHeight());
    XImage* shot = XGetImage(x_, DefaultRootWindow(x_), rect.left, rect.top, rect.GetWidth(),
                             rect.GetHeight(), AllPlanes, ZPixmap);
    if (shot == nullptr)
      return Image();
    for (int y = 0; y < rect.GetHeight(); ++y) {
      for (int x = 0; x < rect.GetWidth(); ++x)
        image.SetPixel(x, y, 0xFF000000u | (XGetPixel(shot, x, y) & 0xFFFFFFu));
    }
    XDestroyImage(shot);
    return image;
  }

  // The window manager's clients from the bottom of the stacking order to its top.
  std::vector<Window> Stacking() {
    std::vector<Window> windows;
    Atom property = XInternAtom(x_, "_NET_CLIENT_LIST_STACKING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XSync(x_, False);
    if (XGetWindowProperty(x_, DefaultRootWindow(x_), property, 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      auto* ids = reinterpret_cast<Window*>(data);
      windows.assign(ids, ids + count);
    }
    if (data != nullptr)
      XFree(data);
    return windows;
  }
  // Whether |upper| lies above |lower| in the stacking order (both managed).
  bool IsAbove(Window upper, Window lower) {
    std::vector<Window> order = Stacking();
    auto u = std::find(order.begin(), order.end(), upper);
    auto l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u > l;
  }

 private:
  std::string Title(Window window) {
    Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
    Atom net_name = XInternAtom(x_, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(x_, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && type == utf8) {
      title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr)
      XFree(data);
    return title;
  }

  Window FindBelow(Window parent, const std::string& title, int depth) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x_, parent, &root, &up, &children, &count))
      return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(x_, children[i], &attributes) || attributes.map_state != IsViewable)
        continue;
      if (Title(children[i]) == title)
        found = children[i];
      else if (depth < 2)
        found = FindBelow(children[i], title, depth + 1);
    }
    if (children != nullptr)
      XFree(children);
    return found;
  }

  // A first Wine process on the new screen slows openbox's start down.
  test::XServer server_{[] {
    test::XServerOptions options;
    options.window_manager = true;
    options.manager_timeout_ms = kStartMs;
    return options;
  }()};
  Display* x_ = nullptr;
};

Desktop* g_desktop = nullptr;

// --- Pictures ---------------------------------------------------------------------------

// Pixels of |a| and |b| inside |region| (both pictures' coordinates) that differ by more than
// |tolerance| in a channel, leaving out |skip| rectangles.
int Differences(const Image& a,
                const Image& b,
                const UiRect& region,
                const std::vector<UiRect>& skip = {},
                int tolerance = 8) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.IsEmpty())
    return -1;
  int count = 0;
  for (int y = region.top; y < region.bottom; ++y) {
    for (int x = region.left; x < region.right; ++x) {
      bool skipped = false;
      for (const UiRect& s : skip)
        skipped = skipped || (x >= s.left && x < s.right && y >= s.top && y < s.bottom);
      if (skipped)
        continue;
      uint32_t p = a.GetPixel(x, y);
      uint32_t q = b.GetPixel(x, y);
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((p >> shift) & 0xFF) -
                     static_cast<int>((q >> shift) & 0xFF)) > tolerance) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

std::u16string ScreenshotFolder() {
  return GetModuleFolder() + u"/../screenshots";
}

void Keep(const Image& image, const std::string& name) {
  CreateFolder(ScreenshotFolder());
  EXPECT_TRUE(DuiLib::SavePngImage(image, ScreenshotFolder() + u"/" + U16(name))) << name;
}

// A skin rectangle in a window drawn at |scale| (the scale a window shows: its width over the
// skin's); at 1 it stays as it is.
UiRect AtScale(const UiRect& rect, double scale) {
  return DuiLib::ScaleRect(rect, scale);
}

// Where the controls of a skin lie in its window: the skin laid out by the framework itself
// (the layout is the same code on both targets).
class LayoutWindow : public DuiLib::WindowImplBase {
 public:
  explicit LayoutWindow(std::u16string skin) : skin_(std::move(skin)) {}
  DuiLib::CControlUI* Find(const char16_t* name) { return GetPaintManager().FindControl(name); }

 protected:
  const char16_t* GetWindowClassName() const override { return u"LayoutWindow"; }
  DuiLib::CDuiString GetSkinFolder() override { return u""; }
  DuiLib::CDuiString GetSkinFile() override { return skin_.c_str(); }
  DuiLib::CControlUI* CreateControl(const char16_t* class_name) override {
    if (DuiLib::CDuiString(class_name).CompareNoCase(u"RoundImage") == 0)
      return new DuiLib::CControlUI();
    return nullptr;
  }

 private:
  std::u16string skin_;
};

std::map<std::string, UiRect> SkinLayout(const std::string& skin_path) {
  static std::map<std::string, std::map<std::string, UiRect>> cache;
  auto it = cache.find(skin_path);
  if (it != cache.end())
    return it->second;
  if (DuiLib::GetWindowBackend() == nullptr ||
      std::string(DuiLib::GetWindowBackend()->GetName()) != "headless")
    DuiLib::SetWindowBackend(std::make_unique<DuiLib::HeadlessBackend>());
  std::map<std::string, UiRect> layout;
  LayoutWindow window(U16(skin_path));
  if (window.Create(0, u"layout", WS_POPUP, 0) != 0) {
    window.ShowWindow(true, false);
    // Painting lays the controls out.
    if (DuiLib::HeadlessWindow* headless = DuiLib::HeadlessWindow::From(window.GetNativeWindow()))
      headless->Render();
    for (const char16_t* name : {u"logo", u"lblTitle", u"closebtn", u"lblStepTip", u"psupdate",
                                 u"lblupdate", u"lblTip", u"btnOk", u"lblErrorTip"}) {
      if (DuiLib::CControlUI* control = window.Find(name))
        layout[WideToUtf8(name)] = control->GetPos();
    }
    layout["window"] = window.GetNativeWindow()->GetClientRect();
  }
  cache[skin_path] = layout;
  return layout;
}

// --- The fixture ------------------------------------------------------------------------

class WindowsTest : public ::testing::TestWithParam<Target> {
 protected:
  static void SetUpTestSuite() {
    g_desktop = new Desktop();
    if (!g_desktop->Start()) {
      delete g_desktop;
      g_desktop = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete g_desktop;
    g_desktop = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(g_desktop, nullptr) << "Xvfb and openbox could not be started";
    const Target& t = GetParam();
    // A Wine session of this screen: the window programs of an earlier session's screen are
    // gone with it.
    EndTargetProcesses(t);
    base_ = WideToUtf8(dir_.path());
    install_ = base_ + "/Halvex Client";
    release_ = base_ + "/release";
    tmp_ = base_ + "/tmp";
    for (const std::string& d : {install_, install_ + "/res", release_, release_ + "/res", tmp_})
      ASSERT_TRUE(CreateFolder(U16(d)));
    temp_dir_ = TargetTempDir(t, tmp_);
    RemoveFile(U16(temp_dir_ + "/main.zip"));
    ASSERT_TRUE(CopySkin(t.bin_dir, install_));
    for (const char* program : {"HalvexUpdater", "HalvexLauncher"})
      Copy(t.bin_dir + "/" + t.Exe(program), install_ + "/" + t.Exe(program));
    if (!t.wine)
      Copy(t.bin_dir + "/HalvexLauncherUi.so", install_ + "/HalvexLauncherUi.so");
    ASSERT_TRUE(g_desktop->ParkMouse());
  }

  void TearDown() override {
    const Target& t = GetParam();
    background_.clear();
    EndTargetProcesses(t);
    if (!t.wine) {
      // The clients the programs started are nobody's children: end them by their pid.
      for (const std::string& line : StartedLines()) {
        size_t at = line.rfind(' ');
        if (at != std::string::npos)
          kill(std::atoi(line.c_str() + at + 1), SIGKILL);
      }
    }
  }

  void Copy(const std::string& from, const std::string& to) {
    ASSERT_TRUE(test::CopyFileTo(U16(from), U16(to))) << from;
  }
  void Write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(test::WriteFileBytes(U16(path), bytes));
  }

  // The environment the programs of the target get: this screen; natively a private guard
  // folder and temporary folder too.
  RunOptions Options(std::string* output = nullptr) {
    RunOptions options;
    options.env["DISPLAY"] = g_desktop->name();
    if (!GetParam().wine) {
      options.env["XDG_RUNTIME_DIR"] = WideToUtf8(guard_dir_.path());
      options.env["TMPDIR"] = tmp_;
    }
    options.output = output;
    options.timeout_ms = kFlowMs;
    return options;
  }

  Running Start(const std::string& program,
                const std::vector<std::string>& args,
                std::string* output = nullptr) {
    return Spawn(GetParam(), install_ + "/" + GetParam().Exe(program), args, Options(output));
  }

  // A download that stops after its first bytes and never goes on: the update stays on its
  // progress page.
  static test::HttpResource StalledDownload() {
    test::HttpResource stalled;
    stalled.fault = test::HttpResource::Fault::kStallBody;
    stalled.fault_at = 1000;
    stalled.fault_times = -1;
    return stalled;
  }

  // The window titled |title| of the program |running| started (0, with a failure, when the
  // program did not start or shows none).
  Window WindowOf(const Running& running, const std::string& title) {
    EXPECT_TRUE(running.started());
    Window window = running.started() ? g_desktop->WaitFor(title, kStartMs) : 0;
    EXPECT_NE(window, 0u) << OutputSoFar(running);
    return window;
  }

  // What a running program has written so far.
  std::string OutputSoFar(const Running& running) {
    std::string text;
    test::ReadFileBytes(U16(running.out_path), text);
    return text;
  }

  std::vector<std::string> StartedLines() {
    return test::ReadRecord(U16(install_ + "/started.log"));
  }

  void InstallClient() {
    const Target& t = GetParam();
    Copy(t.tests_dir + "/" + t.Exe("stand_in_client"), install_ + "/" + t.Exe("Halvex"));
  }

  // The installation's old release (a client that says it started, a version and a logo; the
  // real launcher is there too, not running) and
  // a new release packed with the release tool and served on 127.0.0.1, paced so the download
  // takes a few seconds. Returns the descriptor.
  std::string PrepareUpdate(const test::HttpResource& resource_template = {}) {
    const Target& t = GetParam();
    InstallClient();
    Write(install_ + "/version.txt", "1.0");
    Write(install_ + "/res/logo.txt", "old logo");
    Copy(t.tests_dir + "/" + t.Exe("stand_in_client"), release_ + "/" + t.Exe("Halvex"));
    Write(release_ + "/version.txt", "2.0");
    Write(release_ + "/res/logo.txt", "new logo");
    Write(release_ + "/data.bin", test::PseudoRandomBytes(400000, 1234567u));
    std::string package = base_ + "/main.zip";
    std::string descriptor = base_ + "/descriptor.json";
    std::string pack = std::string(HALVEX_NATIVE_BUILD_DIR_DEFAULT) + "/bin/halvex-pack";
    EXPECT_EQ(
        RunProgram(Target{"native", "", "", false}, pack,
                   {"--release", release_, "--output", package, "--url",
                    server_.Url("/dl/main.zip"), "--version", "2.0", "--descriptor", descriptor,
                    "--installation", install_, "--backup-list", install_ + "/updater.bin"}),
        0);
    test::HttpResource resource = resource_template;
    if (resource.status == 200) {
      resource.body = Read(package);
      if (resource.bytes_per_second == 0)
        resource.bytes_per_second = 120000;
    }
    server_.AddResource("/dl/main.zip", resource);
    std::string json = Read(descriptor);
    while (!json.empty() && (json.back() == '\n' || json.back() == '\r'))
      json.pop_back();
    return json;
  }

  void ExpectOldInstallation() {
    EXPECT_EQ(Read(install_ + "/version.txt"), "1.0");
    EXPECT_EQ(Read(install_ + "/res/logo.txt"), "old logo");
  }

  // The skin file of the target's build, as this machine names it.
  std::string SkinFile(const std::string& name) { return GetParam().bin_dir + "/skin/xml/" + name; }

  // The picture the window of |skin| shows with |edits| (the skin viewer's options), drawn by
  // the target's own skin viewer on this screen.
  Image Reference(const std::string& skin, const std::vector<std::string>& edits) {
    const Target& t = GetParam();
    std::string key = t.name + " " + skin;
    for (const std::string& e : edits)
      key += " " + e;
    static std::map<std::string, Image> cache;
    auto cached = cache.find(key);
    if (cached != cache.end())
      return cached->second;

    std::vector<std::string> args = {t.PathFor(SkinFile(skin))};
    args.insert(args.end(), edits.begin(), edits.end());
    RunOptions options;
    options.env["DISPLAY"] = g_desktop->name();
    Running viewer = Spawn(t, t.bin_dir + "/" + t.Exe("HalvexSkinViewer"), args, options);
    EXPECT_TRUE(viewer.started());
    Window window = g_desktop->WaitFor("HalvexSkinViewer - " + skin, kStartMs);
    EXPECT_NE(window, 0u) << "the skin viewer shows no window";
    Image picture;
    if (window != 0) {
      // Painted and settled: two pictures in a row alike, with the caption drawn.
      Image last;
      test::WaitUntil(
          [&] {
            Image now = g_desktop->Grab(g_desktop->Rect(window));
            bool settled = !now.IsEmpty() && Differences(now, last, Whole(now)) == 0 &&
                           (now.GetPixel(now.GetWidth() / 2, 6) & 0xFFFFFF) == 0x2F6FED;
            last = now;
            if (settled)
              picture = now;
            return settled;
          },
          kStartMs);
      UiRect rect = g_desktop->Rect(window);
      UiRect close = AtScale(SkinLayout(SkinFile(skin))["closebtn"], ScaleOf(skin, rect));
      g_desktop->Click(rect.left + (close.left + close.right) / 2,
                       rect.top + (close.top + close.bottom) / 2);
      g_desktop->ParkMouse();
    }
    EXPECT_EQ(Wait(viewer, kToolMs), 0);
    EXPECT_FALSE(picture.IsEmpty()) << key;
    cache[key] = picture;
    return picture;
  }

  static UiRect Whole(const Image& image) { return {0, 0, image.GetWidth(), image.GetHeight()}; }

  // The scale a window of |skin| is drawn at: how much wider than the skin it is.
  double ScaleOf(const std::string& skin, const UiRect& window_rect) {
    UiRect size = SkinLayout(SkinFile(skin))["window"];
    if (size.IsEmpty() || window_rect.GetWidth() <= size.GetWidth())
      return 1.0;
    return static_cast<double>(window_rect.GetWidth()) / size.GetWidth();
  }

  // What a program's window may show apart from a reference: its rounded corners (the
  // screen behind them) and the round logo (the viewer draws it square).
  std::vector<UiRect> Unstable(const std::string& skin, const Image& image) {
    int w = image.GetWidth();
    int h = image.GetHeight();
    double scale = ScaleOf(skin, Whole(image));
    int c = DuiLib::ScaleValue(10, scale);
    std::vector<UiRect> skip = {{0, 0, c, c}, {w - c, 0, w, c}, {0, h - c, c, h}, {w - c, h - c, w, h}};
    skip.push_back(AtScale(SkinLayout(SkinFile(skin))["logo"], scale));
    return skip;
  }

  // Whether |window| shows |reference| now (up to its unstable parts).
  bool Shows(Window window,
             const std::string& skin,
             const Image& reference,
             Image* shot,
             const UiRect* region = nullptr) {
    Image now = g_desktop->Grab(g_desktop->Rect(window));
    if (now.IsEmpty() || reference.IsEmpty())
      return false;
    bool same =
        Differences(now, reference, region ? *region : Whole(now), Unstable(skin, now)) == 0;
    if (same && shot != nullptr)
      *shot = now;
    return same;
  }
  bool WaitShows(Window window,
                 const std::string& skin,
                 const Image& reference,
                 Image* shot,
                 int timeout_ms = kFlowMs) {
    return test::WaitUntil([&] { return Shows(window, skin, reference, shot); }, timeout_ms);
  }

  // A left-button drag from (grab_x, grab_y) on |window| to about 60 pixels right and 40 down,
  // released at the end. The window manager takes the pointer once the program's request
  // arrives; the pointer moves until the window follows. Whether it followed (the distance
  // moved to the right in |dx|).
  bool DragCaption(Window window, int grab_x, int grab_y, int* dx) {
    UiRect start = g_desktop->Rect(window);
    EXPECT_EQ(g_desktop->Tool(
                  {"mousemove", std::to_string(grab_x), std::to_string(grab_y), "mousedown", "1"}),
              0);
    int step = 0;
    bool followed = test::WaitUntil(
        [&] {
          *dx = 60 + (step++ % 2);
          g_desktop->MoveMouse(grab_x + *dx, grab_y + 40);
          UiRect now = g_desktop->Rect(window);
          return now.left == start.left + *dx && now.top == start.top + 40;
        },
        kToolMs);
    EXPECT_EQ(g_desktop->Tool({"mouseup", "1"}), 0);
    return followed;
  }

  // A left-button click on |control| of |skin| in |window|.
  bool ClickControl(Window window, const std::string& skin, const std::string& control) {
    UiRect rect = g_desktop->Rect(window);
    UiRect c = AtScale(SkinLayout(SkinFile(skin))[control], ScaleOf(skin, rect));
    return g_desktop->Click(rect.left + (c.left + c.right) / 2, rect.top + (c.top + c.bottom) / 2);
  }

  // Another program of the system shows its window over |window| (the other program's window,
  // so that under Wine both are windows of one Wine session, whose own order of windows is what
  // a raise changes): the launcher's error window, from a folder without a client, or an
  // updater's page for an unusable command line. Returns it once it lies above |window|.
  Window Cover(Window window, const std::string& program) {
    const Target& t = GetParam();
    std::string folder = base_ + "/cover";
    CreateFolder(U16(folder));
    CopySkin(t.bin_dir, folder);
    Copy(t.bin_dir + "/" + t.Exe(program), folder + "/" + t.Exe(program));
    if (!t.wine)
      Copy(t.bin_dir + "/HalvexLauncherUi.so", folder + "/HalvexLauncherUi.so");
    std::vector<std::string> args;
    if (program == "HalvexUpdater")
      args.push_back("Rollback");
    background_.push_back(Spawn(t, folder + "/" + t.Exe(program), args, Options()));
    std::string title = program == "HalvexUpdater" ? kUpdaterTitle : kLauncherTitle;
    Window cover = 0;
    test::WaitUntil(
        [&] {
          cover = g_desktop->Find(title);
          return cover != 0 && cover != window && g_desktop->IsAbove(cover, window);
        },
        kStartMs);
    return cover;
  }

  // Ends the program Cover started and waits until its window, titled |title|, is gone.
  void EndCover(const std::string& title) {
    ASSERT_FALSE(background_.empty());
    test::KillChild(background_.back().child);
    EXPECT_TRUE(test::WaitUntil([&] { return g_desktop->Find(title) == 0; }, kToolMs));
  }

  // Whether the window titled |upper| now lies above the one titled |lower| in the order the
  // target keeps: the X screen's natively; under Wine the order Windows keeps, which is what
  // SetWindowPos changes (Wine does not restack on the X screen a window whose owned popup, its
  // drop shadow, lies above it).
  bool RaisedAbove(Window upper,
                   const std::string& upper_title,
                   Window lower,
                   const std::string& lower_title) {
    const Target& t = GetParam();
    if (!t.wine)
      return g_desktop->IsAbove(upper, lower);
    std::string out;
    if (RunProgram(t, t.tests_dir + "/window_order.exe", {}, Options(&out)) != 0)
      return false;
    std::vector<std::string> order = test::SplitLines(out);
    auto u = std::find(order.begin(), order.end(), upper_title);
    auto l = std::find(order.begin(), order.end(), lower_title);
    return u != order.end() && l != order.end() && u < l;
  }

  test::ScopedTempDir dir_;
  test::ScopedTempDir guard_dir_;
  test::HttpTestServer server_;
  std::string base_, install_, release_, tmp_, temp_dir_;
  std::vector<Running> background_;
};

// --- The updater ------------------------------------------------------------------------

// A whole update with the window: the bar advances during the download, the result page and
// then the launch text appear, the client is started again and the window closes by itself.
TEST_P(WindowsTest, UpdaterShowsTheWholeUpdateAndClosesByItself) {
  std::string descriptor = PrepareUpdate();
  Image empty_bar = Reference("liveupdater.xml", {});
  Image downloading =
      Reference("liveupdater.xml", {"--text", "lblStepTip=正在下载安装包，请耐心等待"});
  Image result = Reference("liveupdater.xml", {"--select", "tabLayoutUpdate=1", "--text",
                                               "lblTip=更新成功，正在启动程序..."});
  Image launched = Reference("liveupdater.xml",
                             {"--select", "tabLayoutUpdate=1", "--text", "lblTip=程序启动成功!"});

  std::string out;
  Running updater = Start("HalvexUpdater", {descriptor}, &out);
  ASSERT_TRUE(updater.started());
  Window window = g_desktop->WaitFor(kUpdaterTitle, kStartMs);
  ASSERT_NE(window, 0u) << OutputSoFar(updater);
  std::map<std::string, UiRect> layout = SkinLayout(SkinFile("liveupdater.xml"));
  EXPECT_EQ(g_desktop->Rect(window).GetWidth(), layout["window"].GetWidth());
  EXPECT_EQ(g_desktop->Rect(window).GetHeight(), layout["window"].GetHeight());

  // During the download: the step text, and a bar that grows (its filled part is what differs
  // from the empty bar along its middle row).
  UiRect bar = layout["psupdate"];
  UiRect step = layout["lblStepTip"];
  int bar_row = (bar.top + bar.bottom) / 2;
  std::vector<int> fills;
  Image progress_shot;
  Image shot;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        Image now = g_desktop->Grab(g_desktop->Rect(window));
        if (now.IsEmpty())
          return false;
        if (Differences(now, downloading, step) != 0) {
          // Past the download once the result page shows (for 500 ms).
          bool result_page =
              Differences(now, result, Whole(now), Unstable("liveupdater.xml", now)) == 0;
          if (result_page)
            shot = now;
          return result_page;
        }
        int fill = Differences(now, empty_bar, {bar.left, bar_row, bar.right, bar_row + 1});
        if (fill > 0 && (fills.empty() || fill != fills.back())) {
          fills.push_back(fill);
          progress_shot = now;
        }
        return false;
      },
      kFlowMs))
      << OutputSoFar(updater);
  ASSERT_GE(fills.size(), 2u) << "the bar did not advance during the download";
  EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end()));
  // The download fills at most 80 of the 100.
  EXPECT_LE(fills.back(), bar.GetWidth() * 80 / 100 + 2);
  Keep(progress_shot, "updater-progress-" + GetParam().name + ".png");

  Keep(shot, "updater-result-" + GetParam().name + ".png");
  ASSERT_TRUE(WaitShows(window, "liveupdater.xml", launched, &shot)) << OutputSoFar(updater);
  Keep(shot, "updater-launched-" + GetParam().name + ".png");

  EXPECT_EQ(Wait(updater, kFlowMs), 1) << out;
  EXPECT_EQ(g_desktop->Find(kUpdaterTitle), 0u);
  EXPECT_TRUE(
      InOrder(out, {"正在下载安装包，请耐心等待", "下载完成，准备安装", "正在安装，请勿关闭窗口",
                    "更新成功，正在启动程序...", "程序启动成功!"}))
      << out;
  EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
  EXPECT_EQ(Read(install_ + "/res/logo.txt"), "new logo");
  EXPECT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 1; }, 10000));
}

// The extraction fails (a folder stands where the release has a file): the window says so,
// restores the backup, starts the client and closes by itself.
TEST_P(WindowsTest, UpdaterRestoresAFailedExtractionAndClosesByItself) {
  // A folder where the release has a file: that entry cannot be written.
  ASSERT_TRUE(CreateFolder(U16(install_ + "/res/icon.txt")));
  Write(release_ + "/res/icon.txt", "new icon");
  std::string descriptor = PrepareUpdate();
  Image failed = Reference("liveupdater.xml", {"--select", "tabLayoutUpdate=1", "--text",
                                               "lblTip=更新失败，准备还原..."});
  Image restored = Reference("liveupdater.xml", {"--select", "tabLayoutUpdate=1", "--text",
                                                 "lblTip=还原成功，正在启动程序..."});

  std::string out;
  Running updater = Start("HalvexUpdater", {descriptor}, &out);
  ASSERT_TRUE(updater.started());
  Window window = g_desktop->WaitFor(kUpdaterTitle, kStartMs);
  ASSERT_NE(window, 0u) << OutputSoFar(updater);
  Image shot;
  ASSERT_TRUE(WaitShows(window, "liveupdater.xml", failed, &shot)) << OutputSoFar(updater);
  Keep(shot, "updater-restoring-" + GetParam().name + ".png");
  ASSERT_TRUE(WaitShows(window, "liveupdater.xml", restored, nullptr)) << OutputSoFar(updater);
  EXPECT_EQ(Wait(updater, kFlowMs), 1) << out;
  EXPECT_EQ(g_desktop->Find(kUpdaterTitle), 0u);
  EXPECT_TRUE(InOrder(
      out, {"更新失败，准备还原...", "还原进度0%", "还原成功，正在启动程序...", "程序启动成功!"}))
      << out;
  ExpectOldInstallation();
  EXPECT_FALSE(Exists(install_ + "/main.zip.bak"));
  EXPECT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 1; }, 10000));
}

// A failed download: the failure page stays while the user drags the window by its caption
// and presses its close button without releasing it there, and ends only with "btnOk".
TEST_P(WindowsTest, UpdaterFailurePageStaysUntilOkAndItsCaptionDrags) {
  test::HttpResource missing;
  missing.status = 404;
  missing.fault_times = -1;
  std::string descriptor = PrepareUpdate(missing);
  Image failed = Reference("liveupdater.xml", {"--select", "tabLayoutUpdate=1", "--text",
                                               "lblTip=更新失败，请到官网下载客户端"});
  std::map<std::string, UiRect> layout = SkinLayout(SkinFile("liveupdater.xml"));

  std::string out;
  Running updater = Start("HalvexUpdater", {descriptor}, &out);
  ASSERT_TRUE(updater.started());
  Window window = g_desktop->WaitFor(kUpdaterTitle, kStartMs);
  ASSERT_NE(window, 0u) << OutputSoFar(updater);
  Image shot;
  ASSERT_TRUE(WaitShows(window, "liveupdater.xml", failed, &shot)) << OutputSoFar(updater);
  Keep(shot, "updater-download-failed-" + GetParam().name + ".png");

  // A drag on the caption's title moves the window with the pointer.
  UiRect start = g_desktop->Rect(window);
  UiRect title = layout["lblTitle"];
  int grab_x = start.left + title.left + 20;
  int grab_y = start.top + (title.top + title.bottom) / 2;
  int dx = 0;
  EXPECT_TRUE(DragCaption(window, grab_x, grab_y, &dx));
  UiRect moved = g_desktop->Rect(window);
  EXPECT_EQ(moved.left, start.left + dx);
  EXPECT_EQ(moved.top, start.top + 40);

  // A press on the close button goes to the button: it shows pressed, and moving the pointer
  // away with the button held does not move the window; released away from it, it does not
  // click.
  Image pressed_close = g_desktop->Grab(moved);
  UiRect close = layout["closebtn"];
  int cx = moved.left + (close.left + close.right) / 2;
  int cy = moved.top + (close.top + close.bottom) / 2;
  ASSERT_EQ(
      g_desktop->Tool({"mousemove", std::to_string(cx), std::to_string(cy), "mousedown", "1"}), 0);
  Image before_press = pressed_close;
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        pressed_close = g_desktop->Grab(g_desktop->Rect(window));
        return Differences(pressed_close, before_press, close) > 20;
      },
      kToolMs))
      << "the close button does not show the press";
  ASSERT_TRUE(g_desktop->MoveMouse(cx - 150, cy + 60));
  ASSERT_TRUE(g_desktop->MoveMouse(cx - 200, cy + 80));
  ASSERT_EQ(g_desktop->Tool({"mouseup", "1"}), 0);
  EXPECT_EQ(g_desktop->Rect(window), moved);
  g_desktop->ParkMouse();
  // Still the failure page, where the window now is.
  EXPECT_TRUE(WaitShows(window, "liveupdater.xml", failed, nullptr, kToolMs));
  EXPECT_TRUE(updater.started() && test::WaitChild(updater.child, 0) == test::kStillRunning);

  ASSERT_TRUE(ClickControl(window, "liveupdater.xml", "btnOk"));
  EXPECT_EQ(Wait(updater, kToolMs), 1) << out;
  EXPECT_NE(out.find("[Download] download package completed, result: 0"), std::string::npos) << out;
  ExpectOldInstallation();
  EXPECT_EQ(StartedLines().size(), 0u);  // nothing was started
}

// A command line that is neither "rollback" nor a descriptor: the window says so and waits
// for the user; its close button ends it.
TEST_P(WindowsTest, UpdaterWithAnUnusableCommandLineSaysSoUntilClosed) {
  Image internal_error = Reference(
      "liveupdater.xml", {"--select", "tabLayoutUpdate=1", "--text", "lblTip=程序内部发生错误"});
  std::string out;
  Running updater = Start("HalvexUpdater", {"Rollback"}, &out);
  ASSERT_TRUE(updater.started());
  Window window = g_desktop->WaitFor(kUpdaterTitle, kStartMs);
  ASSERT_NE(window, 0u) << OutputSoFar(updater);
  EXPECT_TRUE(WaitShows(window, "liveupdater.xml", internal_error, nullptr, kToolMs));
  ASSERT_TRUE(ClickControl(window, "liveupdater.xml", "closebtn"));
  EXPECT_EQ(Wait(updater, kToolMs), 1) << out;
  EXPECT_EQ(out, "程序内部发生错误\r\n");
}

// The system's close (Alt+F4, which the window manager turns into its close request) during
// the extraction ends the program at once: the extraction waits on a file another program
// holds, and the program is gone while it still waits. The launcher then finds the interrupted
// update and has the updater restore it before anything else starts.
TEST_P(WindowsTest, AltF4DuringExtractionEndsAtOnceAndTheLauncherRestores) {
  const Target& t = GetParam();
  std::string descriptor = PrepareUpdate();
  std::string holding = base_ + "/holding";
  std::string released = base_ + "/released";
  Running holder =
      Spawn(t, t.tests_dir + "/" + t.Exe("file_holder"),
            {t.PathFor(install_ + "/res/logo.txt"), "-1", t.PathFor(holding), t.PathFor(released)},
            Options());
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(test::WaitUntil([&] { return Exists(holding); }, kStartMs));

  std::string out;
  Running updater = Start("HalvexUpdater", {descriptor}, &out);
  ASSERT_TRUE(updater.started());
  Window window = g_desktop->WaitFor(kUpdaterTitle, kStartMs);
  ASSERT_NE(window, 0u) << OutputSoFar(updater);
  // Extracting: the backup is done and the extraction has marked the installation.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return OutputSoFar(updater).find("正在安装，请勿关闭窗口") != std::string::npos &&
               Exists(install_ + "/update.pending");
      },
      kFlowMs))
      << OutputSoFar(updater);
  EXPECT_TRUE(g_desktop->Focus(window, kToolMs));
  EXPECT_EQ(g_desktop->Tool({"key", "--clearmodifiers", "alt+F4"}), 0);
  EXPECT_EQ(Wait(updater, kToolMs), 1) << out;
  // Ended while the extraction still waited for the held file.
  EXPECT_EQ(out.find("[UnzipFile]"), std::string::npos) << out;
  EXPECT_TRUE(Exists(install_ + "/update.pending"));
  EXPECT_TRUE(Exists(install_ + "/main.zip.bak"));
  EXPECT_EQ(StartedLines().size(), 0u);
  EXPECT_FALSE(Exists(released));  // the holder still holds the file
  test::KillChild(holder.child);
  EndTargetProcesses(t);

  // The launcher now starts the updater's restore instead of the half-replaced client.
  std::string launcher_out;
  RunOptions options = Options(&launcher_out);
  EXPECT_EQ(RunProgram(t, install_ + "/" + t.Exe("HalvexLauncher"), {}, options), 1)
      << launcher_out;
  EXPECT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 1; }, kFlowMs));
  // The restore has ended once the client runs again; its window is gone soon after.
  EXPECT_TRUE(test::WaitUntil([&] { return g_desktop->Find(kUpdaterTitle) == 0; }, kFlowMs));
  ExpectOldInstallation();
  EXPECT_FALSE(Exists(install_ + "/update.pending"));
}

// A second updater while the first shows its window: it exits with 1 and the first window
// comes to the top of the stacking order, above a window that covered it.
TEST_P(WindowsTest, SecondUpdaterRaisesTheFirstWindow) {
  std::string descriptor = PrepareUpdate(StalledDownload());
  std::string out;
  Running first = Start("HalvexUpdater", {descriptor}, &out);
  ASSERT_TRUE(first.started());
  Window window = g_desktop->WaitFor(kUpdaterTitle, kStartMs);
  ASSERT_NE(window, 0u) << OutputSoFar(first);

  // Another program's window over it: a launcher's error window.
  Window cover = Cover(window, "HalvexLauncher");
  ASSERT_NE(cover, 0u);

  std::string second_out;
  RunOptions options = Options(&second_out);
  EXPECT_EQ(RunProgram(GetParam(), install_ + "/" + GetParam().Exe("HalvexUpdater"), {"rollback"},
                       options),
            1);
  EXPECT_TRUE(test::WaitUntil(
      [&] { return RaisedAbove(window, kUpdaterTitle, cover, kLauncherTitle); }, kToolMs))
      << "the first updater's window is not on top";
  EXPECT_EQ(second_out, "");
  EndCover(kLauncherTitle);

  // The first goes on undisturbed until its user closes it.
  EXPECT_EQ(test::WaitChild(first.child, 0), test::kStillRunning);
  ASSERT_TRUE(ClickControl(window, "liveupdater.xml", "closebtn"));
  EXPECT_EQ(Wait(first, kToolMs), 1) << out;
  ExpectOldInstallation();
}

// --- The launcher -----------------------------------------------------------------------

// Windows mapped on the screen while it is watched.
class MapWatch {
 public:
  explicit MapWatch(Display* x) : x_(x) {
    XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
    XSync(x_, True);  // what happened before does not count
  }
  ~MapWatch() { XSelectInput(x_, DefaultRootWindow(x_), NoEventMask); }
  int Maps() {
    Read();
    return maps_;
  }

  // The first top-level window mapped since the watch began whose size is within |slack|
  // pixels of |width| x |height| (a window manager's frame may add a border), with where it was
  // then; 0 when none. A frame is created, placed and then mapped: the root hears all of it.
  Window FirstMapped(int width, int height, int slack, UiRect* at) {
    Read();
    for (const auto& [window, rect] : first_maps_) {
      if (std::abs(rect.GetWidth() - width) <= slack &&
          std::abs(rect.GetHeight() - height) <= slack) {
        *at = rect;
        return window;
      }
    }
    return 0;
  }
  // Where the top-level |window| is now, by the notices read so far.
  UiRect Now(Window window) {
    Read();
    return geometry_[window];
  }

 private:
  void Read() {
    XSync(x_, False);
    while (XPending(x_) > 0) {
      XEvent event;
      XNextEvent(x_, &event);
      if (event.type == CreateNotify) {
        const XCreateWindowEvent& e = event.xcreatewindow;
        geometry_[e.window] = {e.x, e.y, e.x + e.width, e.y + e.height};
      } else if (event.type == ConfigureNotify) {
        const XConfigureEvent& e = event.xconfigure;
        geometry_[e.window] = {e.x, e.y, e.x + e.width, e.y + e.height};
      } else if (event.type == MapNotify) {
        ++maps_;
        Window w = event.xmap.window;
        if (std::none_of(first_maps_.begin(), first_maps_.end(),
                         [w](const auto& m) { return m.first == w; }))
          first_maps_.emplace_back(w, geometry_[w]);
      }
    }
  }

  Display* x_;
  int maps_ = 0;
  std::map<Window, UiRect> geometry_;
  std::vector<std::pair<Window, UiRect>> first_maps_;
};

TEST_P(WindowsTest, LauncherStartsTheClientWithoutAnyWindow) {
  InstallClient();
  MapWatch watch(g_desktop->x());
  std::string out;
  EXPECT_EQ(
      RunProgram(GetParam(), install_ + "/" + GetParam().Exe("HalvexLauncher"), {}, Options(&out)),
      1);
  EXPECT_EQ(out.rfind("major: ", 0), 0u) << out;
  EXPECT_NE(out.find(",minor: "), std::string::npos) << out;
  ASSERT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 1; }, kStartMs));
  EXPECT_EQ(StartedLines()[0].rfind(GetParam().Exe("Halvex") + " started", 0), 0u);
  EXPECT_EQ(watch.Maps(), 0) << "a window was shown";
}

// No client in its folder: the error window in its start-failed mode, with the skin's own
// text. A second launcher raises it and exits with 0; "btnOk" ends the first with 0.
TEST_P(WindowsTest, LauncherWithoutClientShowsTheErrorWindowOnTopUntilOk) {
  Image skin_text = Reference("errortip.xml", {});
  std::string out;
  Running first = Start("HalvexLauncher", {}, &out);
  ASSERT_TRUE(first.started());
  Window window = g_desktop->WaitFor(kLauncherTitle, kStartMs);
  ASSERT_NE(window, 0u) << OutputSoFar(first);
  Image shot;
  ASSERT_TRUE(WaitShows(window, "errortip.xml", skin_text, &shot, kToolMs));
  Keep(shot, "launcher-start-failed-" + GetParam().name + ".png");

  // Another program's window over it: an updater's page.
  Window cover = Cover(window, "HalvexUpdater");
  ASSERT_NE(cover, 0u);
  EXPECT_EQ(
      RunProgram(GetParam(), install_ + "/" + GetParam().Exe("HalvexLauncher"), {}, Options()), 0);
  EXPECT_TRUE(test::WaitUntil(
      [&] { return RaisedAbove(window, kLauncherTitle, cover, kUpdaterTitle); }, kToolMs))
      << "the first launcher's error window is not on top";
  EndCover(kUpdaterTitle);

  EXPECT_EQ(test::WaitChild(first.child, 0), test::kStillRunning);
  ASSERT_TRUE(ClickControl(window, "errortip.xml", "btnOk"));
  EXPECT_EQ(Wait(first, kToolMs), 0) << out;
  EXPECT_EQ(g_desktop->Find(kLauncherTitle), 0u);
}

// A system older than the client supports: Windows XP (Wine told to be XP for the launcher),
// natively a kernel that says it is 2.6 (setarch --uname-2.6). The error window's text says so;
// its OK button ends the launcher with 0 and the client is not started.
// Wine tells one program that it runs on another Windows version (winecfg's per-program
// setting, written with "wine reg"), for the object's lifetime.
class WineAppVersion {
 public:
  WineAppVersion(const Target& target,
                 const RunOptions& options,
                 const std::string& exe,
                 const std::string& version)
      : target_(target), options_(options), key_("HKCU\\Software\\Wine\\AppDefaults\\" + exe) {
    EXPECT_EQ(
        RunProgram(target_, "reg", {"add", key_, "/v", "Version", "/d", version, "/f"}, options_),
        0);
  }
  ~WineAppVersion() { EXPECT_EQ(RunProgram(target_, "reg", {"delete", key_, "/f"}, options_), 0); }

 private:
  Target target_;
  RunOptions options_;
  std::string key_;
};

TEST_P(WindowsTest, LauncherRefusesAnOldSystemWithItsErrorText) {
  const Target& t = GetParam();
  InstallClient();
  Image refused =
      Reference("errortip.xml", {"--text", "lblErrorTip=当前不支持xp及以下的windows系统"});
  std::string out;
  Running launcher;
  std::string expected_line;
  std::unique_ptr<WineAppVersion> xp;
  if (t.wine) {
    xp = std::make_unique<WineAppVersion>(t, Options(), "HalvexLauncher.exe", "winxp");
    launcher = Start("HalvexLauncher", {}, &out);
    expected_line = "major: 5,minor: 1";
  } else {
    RunOptions options = Options(&out);
    launcher =
        Spawn(t, "setarch", {"x86_64", "--uname-2.6", install_ + "/HalvexLauncher"}, options);
    expected_line = "major: 2,minor: 6";
  }
  ASSERT_TRUE(launcher.started());
  Window window = g_desktop->WaitFor(kLauncherTitle, kStartMs);
  ASSERT_NE(window, 0u) << OutputSoFar(launcher);
  Image shot;
  EXPECT_TRUE(WaitShows(window, "errortip.xml", refused, &shot, kToolMs));
  Keep(shot.IsEmpty() ? g_desktop->Grab(g_desktop->Rect(window)) : shot,
       "launcher-unsupported-" + t.name + ".png");
  EXPECT_EQ(OutputSoFar(launcher), expected_line);
  ASSERT_TRUE(ClickControl(window, "errortip.xml", "btnOk"));
  EXPECT_EQ(Wait(launcher, kToolMs), 0) << out;
  EXPECT_EQ(StartedLines().size(), 0u);
}

// The work area of the screen (where the window manager lets windows be centred).
UiRect WorkArea(Display* x) {
  Atom property = XInternAtom(x, "_NET_WORKAREA", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  UiRect area = {0, 0, DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x))};
  if (XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && count == 4) {
    const auto* v = reinterpret_cast<const long*>(data);
    if (v[2] > 0 && v[3] > 0)
      area = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
              static_cast<int>(v[1] + v[3])};
  }
  if (data != nullptr)
    XFree(data);
  return area;
}

// The sizes and straight ARGB pixels of a window's _NET_WM_ICON, by width.
std::map<int, Image> WindowIcons(Display* x, Window window) {
  std::map<int, Image> icons;
  Atom property = XInternAtom(x, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* v = reinterpret_cast<const long*>(data);  // Xlib's format 32 is long
    size_t at = 0;
    while (at + 2 <= count) {
      long w = v[at];
      long h = v[at + 1];
      if (w <= 0 || h <= 0 || w > 1024 || h > 1024 || count - at - 2 < static_cast<size_t>(w * h))
        break;
      Image image(static_cast<int>(w), static_cast<int>(h));
      for (long i = 0; i < w * h; ++i)
        image.SetPixel(static_cast<int>(i % w), static_cast<int>(i / w),
                       static_cast<uint32_t>(v[at + 2 + i]));
      icons[static_cast<int>(w)] = image;
      at += 2 + static_cast<size_t>(w * h);
    }
  }
  if (data != nullptr)
    XFree(data);
  return icons;
}

// How many pixels of |shown| (straight ARGB) differ from the picture of |png| beyond rounding.
int IconDifferences(const Image& shown, const std::string& png) {
  Image reference;
  if (!DuiLib::LoadPngImage(U16(png), &reference) || reference.GetWidth() != shown.GetWidth() ||
      reference.GetHeight() != shown.GetHeight())
    return -1;
  int differences = 0;
  for (int y = 0; y < shown.GetHeight(); ++y) {
    for (int x = 0; x < shown.GetWidth(); ++x) {
      uint32_t s = shown.GetPixel(x, y);
      uint32_t r = reference.GetPixel(x, y);  // premultiplied
      int alpha = static_cast<int>(r >> 24);
      bool same = std::abs(static_cast<int>(s >> 24) - alpha) <= 2;
      for (int shift : {16, 8, 0}) {
        // The shown colour premultiplied again, against the reference's.
        int shown_channel = static_cast<int>((s >> shift) & 0xFF) * static_cast<int>(s >> 24) / 255;
        same = same && std::abs(shown_channel - static_cast<int>((r >> shift) & 0xFF)) <= 3;
      }
      differences += same ? 0 : 1;
    }
  }
  return differences;
}

// Each program's window appears centred at once (never first at the screen's corner and then
// moved), tells the window manager the skin's mininfo as its smallest size, and carries the
// program's icon (the pictures of its .ico) for the task bar and the window switcher.
TEST_P(WindowsTest, WindowsAppearCentredAtOnceAndKeepTheirSmallestSize) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* title;
    const char* skin;
    const char* end_button;
    int exit_code;
    const char* icon;  // src/<icon>/<icon>_icon_<size>.png
  };
  const Case kCases[] = {
      {"HalvexUpdater", {"Rollback"}, kUpdaterTitle, "liveupdater.xml", "closebtn", 1, "updater"},
      // No client in the folder: the launcher's error window.
      {"HalvexLauncher", {}, kLauncherTitle, "errortip.xml", "btnOk", 0, "launcher"},
  };
  // A frame of the window manager may add a border; the drop shadow is 8 pixels larger.
  constexpr int kSlack = 4;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    UiRect skin = SkinLayout(SkinFile(c.skin))["window"];
    ASSERT_FALSE(skin.IsEmpty());
    MapWatch watch(g_desktop->x());
    Running running = Start(c.program, c.args);
    Window window = WindowOf(running, c.title);
    ASSERT_NE(window, 0u);
    // Settled: the window shows its skin before its place is judged.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return g_desktop->Rect(window).GetWidth() == skin.GetWidth(); }, kToolMs));

    UiRect first;
    Window mapped = watch.FirstMapped(skin.GetWidth(), skin.GetHeight(), kSlack, &first);
    ASSERT_NE(mapped, 0u) << "no window of the skin's size was mapped";
    UiRect now = watch.Now(mapped);
    EXPECT_EQ(first.left, now.left) << "first shown elsewhere than where it stays";
    EXPECT_EQ(first.top, now.top) << "first shown elsewhere than where it stays";

    UiRect rect = g_desktop->Rect(window);
    UiRect work = WorkArea(g_desktop->x());
    EXPECT_LE(std::abs((rect.left + rect.right) - (work.left + work.right)), kSlack)
        << "not centred";
    EXPECT_LE(std::abs((rect.top + rect.bottom) - (work.top + work.bottom)), kSlack)
        << "not centred";

    if (!GetParam().wine) {
      // Under Wine the window manager's hints are Wine's own (a window without a sizing frame
      // gets its present size as both limits); the Win32 answer to WM_GETMINMAXINFO is checked
      // in the skin window's own tests.
      XSizeHints hints = {};
      long supplied = 0;
      ASSERT_TRUE(XGetWMNormalHints(g_desktop->x(), window, &hints, &supplied));
      EXPECT_TRUE(hints.flags & PMinSize);
      EXPECT_EQ(hints.min_width, skin.GetWidth());
      EXPECT_EQ(hints.min_height, skin.GetHeight());
    }

    // Natively all three sizes of the .ico; Wine makes the property itself from the icons the
    // program gave the window (its large and small one).
    std::map<int, Image> icons = WindowIcons(g_desktop->x(), window);
    EXPECT_GE(icons.size(), GetParam().wine ? 1u : 3u);
    for (const auto& [size, image] : icons) {
      SCOPED_TRACE("icon " + std::to_string(size));
      EXPECT_TRUE(size == 16 || size == 32 || size == 48);
      std::string png = std::string(HALVEX_SOURCE_DIR) + "/src/" + c.icon + "/" + c.icon +
                        "_icon_" + std::to_string(size) + ".png";
      EXPECT_EQ(IconDifferences(image, png), 0);
    }

    ASSERT_TRUE(ClickControl(window, c.skin, c.end_button));
    EXPECT_EQ(Wait(running, kToolMs), c.exit_code);
    EXPECT_TRUE(test::WaitUntil([&] { return g_desktop->Find(c.title) == 0; }, kToolMs));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets,
                         WindowsTest,
                         ::testing::ValuesIn(AvailableTargets()),
                         [](const auto& info) { return info.param.name; });

// --- The keyboard -----------------------------------------------------------------------

// The colour of the focus mark in the shipped skins, and how far inside its button it lies.
constexpr uint32_t kFocusMark = 0xFFFFFF;
constexpr int kFocusMarkInset = 3;

// Whether every pixel of the focus mark's frame around |control| is the mark's colour in
// |shot| (a picture of the whole window).
bool MarkedIn(const Image& shot, const UiRect& control) {
  if (shot.IsEmpty())
    return false;
  UiRect r{control.left + kFocusMarkInset, control.top + kFocusMarkInset,
           control.right - kFocusMarkInset, control.bottom - kFocusMarkInset};
  auto mark = [&](int x, int y) {
    uint32_t p = shot.GetPixel(x, y) & 0xFFFFFF;
    for (int shift : {0, 8, 16}) {
      if (std::abs(static_cast<int>((p >> shift) & 0xFF) -
                   static_cast<int>((kFocusMark >> shift) & 0xFF)) > 8)
        return false;
    }
    return true;
  };
  for (int x = r.left; x < r.right; ++x) {
    if (!mark(x, r.top) || !mark(x, r.bottom - 1))
      return false;
  }
  for (int y = r.top; y < r.bottom; ++y) {
    if (!mark(r.left, y) || !mark(r.right - 1, y))
      return false;
  }
  return true;
}

// One keyboard user's way through a window: keys (xdotool's names), each followed by what the
// window must show: the button with the focus mark ("" none; "-" not checked) and whether the
// program has ended by then.
struct KeyStep {
  const char* keys;
  const char* marked;
  bool ends;
};
struct KeyCase {
  const char* name;
  std::vector<KeyStep> steps;
};

class KeyboardWindowsTest : public WindowsTest {
 protected:
  // Sends the steps of |c| to |window| (of |skin|) of |running|, which ends with |exit_code|.
  void Walk(const KeyCase& c,
            Running& running,
            Window window,
            const std::string& skin,
            int exit_code,
            const std::string& shot_prefix) {
    std::map<std::string, UiRect> layout = SkinLayout(SkinFile(skin));
    ASSERT_TRUE(g_desktop->Focus(window, kToolMs)) << "the window does not take the keyboard";
    // No key yet: no mark anywhere, also with the focus on the window.
    Image first = g_desktop->Grab(g_desktop->Rect(window));
    EXPECT_FALSE(MarkedIn(first, layout["closebtn"]));
    EXPECT_FALSE(MarkedIn(first, layout["btnOk"]));
    int index = 0;
    for (const KeyStep& step : c.steps) {
      SCOPED_TRACE(step.keys);
      ASSERT_EQ(g_desktop->Tool({"key", "--clearmodifiers", step.keys}), 0);
      if (step.ends) {
        EXPECT_EQ(Wait(running, kToolMs), exit_code) << "the key did not end the program";
        const std::string title = skin == "errortip.xml" ? kLauncherTitle : kUpdaterTitle;
        EXPECT_TRUE(test::WaitUntil([&] { return g_desktop->Find(title) == 0; }, kToolMs));
        return;
      }
      std::string marked = step.marked;
      if (marked == "-")
        continue;
      // The key has been handled once the mark is where it must be; the other button has none.
      std::string other = marked == "closebtn" ? "btnOk" : "closebtn";
      Image shot;
      EXPECT_TRUE(test::WaitUntil(
          [&] {
            shot = g_desktop->Grab(g_desktop->Rect(window));
            bool here = marked.empty() || MarkedIn(shot, layout[marked]);
            return here && !MarkedIn(shot, layout[other]);
          },
          kToolMs))
          << "the focus mark is not on " << (marked.empty() ? "nothing" : marked);
      Keep(shot, shot_prefix + "-" + std::to_string(++index) + "-" + GetParam().name + ".png");
      EXPECT_EQ(test::WaitChild(running.child, 0), test::kStillRunning);
    }
    ADD_FAILURE() << "a case must end the program";
  }
};

// The launcher's error window from the keyboard: every way out ends the launcher with 0, as
// its OK and close buttons do.
TEST_P(KeyboardWindowsTest, LauncherErrorWindowAnswersTheKeys) {
  const KeyCase kCases[] = {
      {"Tab marks the close button, then OK; Enter presses OK",
       {{"Tab", "closebtn", false}, {"Tab", "btnOk", false}, {"Tab", "closebtn", false},
        {"Shift+Tab", "btnOk", false}, {"Return", "", true}}},
      {"Shift+Tab starts at the last button; Space presses it",
       {{"shift+Tab", "btnOk", false}, {"space", "", true}}},
      {"Enter with no focus presses OK", {{"Return", "", true}}},
      {"Space on the focused close button", {{"Tab", "closebtn", false}, {"space", "", true}}},
      {"Esc closes", {{"Escape", "", true}}},
      {"Alt+F4 closes", {{"alt+F4", "", true}}},
  };
  Image skin_text = Reference("errortip.xml", {});
  int number = 0;
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    Running launcher = Start("HalvexLauncher", {}, &out);
    Window window = WindowOf(launcher, kLauncherTitle);
    ASSERT_NE(window, 0u);
    // Keys once the user can see the window, as a user gives them.
    ASSERT_TRUE(WaitShows(window, "errortip.xml", skin_text, nullptr, kToolMs));
    Walk(c, launcher, window, "errortip.xml", 0, "keys-launcher-" + std::to_string(++number));
    EXPECT_EQ(StartedLines().size(), 0u);
  }
}

// The updater's result page (an unusable command line) from the keyboard: its ways out end
// the updater with 1, as its buttons do.
TEST_P(KeyboardWindowsTest, UpdaterResultPageAnswersTheKeys) {
  Image internal_error = Reference(
      "liveupdater.xml", {"--select", "tabLayoutUpdate=1", "--text", "lblTip=程序内部发生错误"});
  const KeyCase kCases[] = {
      {"Tab, Tab marks OK; Space presses it",
       {{"Tab", "closebtn", false}, {"Tab", "btnOk", false}, {"space", "", true}}},
      {"Enter with no focus presses OK", {{"Return", "", true}}},
      {"Enter on the focused close button", {{"Tab", "closebtn", false}, {"Return", "", true}}},
      {"Esc does what the close button does", {{"Escape", "", true}}},
  };
  int number = 0;
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    Running updater = Start("HalvexUpdater", {"Rollback"}, &out);
    Window window = WindowOf(updater, kUpdaterTitle);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitShows(window, "liveupdater.xml", internal_error, nullptr, kToolMs));
    Walk(c, updater, window, "liveupdater.xml", 1, "keys-updater-" + std::to_string(++number));
    EXPECT_EQ(out, "程序内部发生错误\r\n");
  }
}

// During the download (the progress page, its close button still offered) Esc and Enter leave
// the update alone: Tab's mark afterwards shows the keys were served; only a press of the
// focused close button ends it.
TEST_P(KeyboardWindowsTest, UpdaterProgressPageIgnoresEscAndEnter) {
  std::string descriptor = PrepareUpdate(StalledDownload());
  Image downloading =
      Reference("liveupdater.xml", {"--text", "lblStepTip=正在下载安装包，请耐心等待"});
  std::map<std::string, UiRect> layout = SkinLayout(SkinFile("liveupdater.xml"));
  std::string out;
  Running updater = Start("HalvexUpdater", {descriptor}, &out);
  Window window = WindowOf(updater, kUpdaterTitle);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return Shows(window, "liveupdater.xml", downloading, nullptr, &layout["lblStepTip"]);
      },
      kFlowMs))
      << OutputSoFar(updater);
  const KeyCase c = {"Esc and Enter do nothing; Space on the close button ends",
                     {{"Escape", "-", false},
                      {"Return", "-", false},
                      {"Tab", "closebtn", false},
                      {"Tab", "closebtn", false},
                      {"space", "", true}}};
  Walk(c, updater, window, "liveupdater.xml", 1, "keys-updater-progress");
  ExpectOldInstallation();
}

INSTANTIATE_TEST_SUITE_P(Targets,
                         KeyboardWindowsTest,
                         ::testing::ValuesIn(AvailableTargets()),
                         [](const auto& info) { return info.param.name; });

// --- Screen readers (MSAA, Windows) ------------------------------------------------------

// One line of the accessible_tree helper: "<id> <role> name="…" [value="…"] … state=…".
struct AccessibleLine {
  std::string id, role, name, value, action, state;
  int children = -1;
};

std::string Field(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos)
    return {};
  at += key.size() + 2;
  if (at < line.size() && line[at] == '"') {
    size_t end = line.find('"', at + 1);
    return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
  }
  size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The window's line and its children's, in child-id order; other lines are left out.
std::vector<AccessibleLine> ParseTree(const std::string& out) {
  std::vector<AccessibleLine> tree;
  for (const std::string& line : test::SplitLines(out)) {
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0])))
      continue;
    AccessibleLine l;
    size_t space = line.find(' ');
    l.id = line.substr(0, space);
    size_t role_end = line.find(' ', space + 1);
    l.role = line.substr(space + 1, role_end - space - 1);
    l.name = Field(line, "name");
    l.value = Field(line, "value");
    l.action = Field(line, "action");
    l.state = Field(line, "state");
    std::string children = Field(line, "children");
    l.children = children.empty() ? -1 : std::atoi(children.c_str());
    tree.push_back(l);
  }
  return tree;
}

bool HasWord(const std::string& state, const std::string& word) {
  return ("+" + state + "+").find("+" + word + "+") != std::string::npos;
}

// What a reader must find: the role and the name of each child in skin order ("*": any
// non-empty name, for texts the programs set).
struct ExpectedChild {
  const char* role;
  const char* name;
};

class ScreenReaderWindowsTest : public WindowsTest {
 protected:
  // Runs the helper on the window titled |title| and returns its output.
  std::string ReadTree(const std::string& title, const std::vector<std::string>& extra = {}) {
    std::string out;
    std::vector<std::string> args = {title};
    args.insert(args.end(), extra.begin(), extra.end());
    int code =
        RunProgram(GetParam(), GetParam().tests_dir + "/accessible_tree.exe", args, Options(&out));
    EXPECT_EQ(code, 0) << out;
    return out;
  }

  void ExpectTree(const std::string& out,
                  const std::string& window_name,
                  const std::vector<ExpectedChild>& children) {
    std::vector<AccessibleLine> tree = ParseTree(out);
    ASSERT_EQ(tree.size(), children.size() + 1) << out;
    EXPECT_EQ(tree[0].id, "0");
    EXPECT_EQ(tree[0].role, "client");
    EXPECT_EQ(tree[0].name, window_name);
    EXPECT_EQ(tree[0].children, static_cast<int>(children.size()));
    for (size_t i = 0; i < children.size(); ++i) {
      const AccessibleLine& l = tree[i + 1];
      SCOPED_TRACE("child " + l.id + ": " + l.role + " " + l.name);
      EXPECT_EQ(l.id, std::to_string(i + 1));
      EXPECT_EQ(l.role, children[i].role);
      if (std::string(children[i].name) == "*")
        EXPECT_FALSE(l.name.empty());
      else
        EXPECT_EQ(l.name, children[i].name);
      const bool button = l.role == "pushbutton";
      EXPECT_EQ(l.action, button ? "Press" : "");
      EXPECT_EQ(HasWord(l.state, "focusable"), button);
      EXPECT_FALSE(HasWord(l.state, "unavailable"));
      EXPECT_EQ(!l.value.empty(), l.role == "progressbar");
    }
  }
};

// The launcher's error window reads as its title, its text and two named buttons; a reader's
// "press" on OK ends the launcher as the mouse would.
TEST_P(ScreenReaderWindowsTest, LauncherErrorWindowReadsAndItsOkPresses) {
  Image skin_text = Reference("errortip.xml", {});
  std::string out;
  Running launcher = Start("HalvexLauncher", {}, &out);
  Window window = WindowOf(launcher, kLauncherTitle);
  ASSERT_NE(window, 0u);
  Image shot;
  ASSERT_TRUE(WaitShows(window, "errortip.xml", skin_text, &shot, kToolMs));

  ExpectTree(ReadTree(kLauncherTitle), kLauncherTitle,
             {{"graphic", ""},
              {"statictext", kLauncherTitle},
              {"pushbutton", "Close"},
              {"statictext", "*"},
              {"pushbutton", "确定"}});

  std::string pressed = ReadTree(kLauncherTitle, {"--press", "确定"});
  // The launcher answers before it presses, and the press ends it at once. Under Wine the
  // answer leaves by a thread of Wine's RPC runtime, which that end may cut off before it has
  // sent it: the reader then hears RPC_S_CALL_FAILED although the press was taken, which the
  // launcher's end shows.
  const bool answered = pressed.find("pressed 0x00000000") != std::string::npos;
  const bool cut_off = GetParam().wine && pressed.find("pressed 0x800706be") != std::string::npos;
  EXPECT_TRUE(answered || cut_off) << pressed;
  EXPECT_EQ(Wait(launcher, kToolMs), 0) << out;
  EXPECT_EQ(g_desktop->Find(kLauncherTitle), 0u);
  EXPECT_TRUE(StartedLines().empty());
}

// During an update a reader follows the bar through the tree: its value rises while the
// download runs; once the window closes by itself, the reader's hold on the tree answers that
// it is gone instead of reaching a window that no longer exists.
TEST_P(ScreenReaderWindowsTest, UpdaterProgressValueRisesWithTheBar) {
  std::string descriptor = PrepareUpdate();
  std::string out;
  Running updater = Start("HalvexUpdater", {descriptor}, &out);
  Window window = WindowOf(updater, kUpdaterTitle);
  ASSERT_NE(window, 0u);

  std::string follow;
  Running reader = Spawn(GetParam(), GetParam().tests_dir + "/accessible_tree.exe",
                         {kUpdaterTitle, "--follow", std::to_string(kFlowMs)}, Options(&follow));
  ASSERT_TRUE(reader.started());
  EXPECT_EQ(Wait(updater, kFlowMs), 1) << out;
  EXPECT_EQ(Wait(reader, kToolMs), 0) << follow;

  ExpectTree(follow, kUpdaterTitle,
             {{"graphic", ""},
              {"statictext", kUpdaterTitle},
              {"pushbutton", "Close"},
              {"statictext", "*"},
              {"progressbar", ""},
              {"statictext", "*"},
              {"statictext", "更新完成前请不要关闭电脑"}});
  std::vector<int> values;
  std::string last_line;
  for (const std::string& line : test::SplitLines(follow)) {
    if (line.rfind("value ", 0) == 0)
      values.push_back(std::atoi(line.c_str() + 6));
    if (!line.empty())
      last_line = line;
  }
  ASSERT_GE(values.size(), 2u) << "the value did not follow the bar\n" << follow;
  for (size_t i = 1; i < values.size(); ++i)
    EXPECT_GT(values[i], values[i - 1]) << follow;
  EXPECT_LE(values.back(), 100);
  EXPECT_EQ(last_line, "gone") << follow;
}

// --- High-DPI screens -------------------------------------------------------------------

// The windows on a screen of 144 and 192 DPI, as each target learns it: natively the X
// resource Xft.dpi on the root window; under Wine the system DPI in the registry of the
// session (HKEY_CURRENT_CONFIG\Software\Fonts\LogPixels), which a DPI-aware program is then
// told. The window is the skin scaled, shows what the skin viewer draws at that scale, its
// buttons answer where they are drawn and its caption drags.
class HighDpiWindowsTest : public WindowsTest {
 protected:
  struct Case {
    int dpi;
    const char* scale;  // the viewer's --scale
    double factor;
  };
  static constexpr Case kCases[] = {{144, "1.5", 1.5}, {192, "2", 2.0}};

  void TearDown() override {
    WindowsTest::TearDown();
    SetScreenDpi(96);
  }

  // The DPI the target's next programs see.
  void SetScreenDpi(int dpi) {
    const Target& t = GetParam();
    if (!t.wine) {
      g_desktop->SetResources(dpi == 96 ? std::string()
                                        : "Xft.dpi:\t" + std::to_string(dpi) + "\n");
      return;
    }
    // A new Wine session reads it when it starts: end the running one first.
    EndTargetProcesses(t);
    EXPECT_EQ(RunProgram(t, "reg",
                         {"add", "HKCC\\Software\\Fonts", "/v", "LogPixels", "/t", "REG_DWORD",
                          "/d", std::to_string(dpi), "/f"},
                         Options()),
              0);
    EndTargetProcesses(t);
  }

  // The window's size is the skin's at |c|'s scale.
  void ExpectScaledSize(Window window, const std::string& skin, const Case& c) {
    UiRect size = SkinLayout(SkinFile(skin))["window"];
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          UiRect rect = g_desktop->Rect(window);
          return rect.GetWidth() == DuiLib::ScaleValue(size.GetWidth(), c.factor) &&
                 rect.GetHeight() == DuiLib::ScaleValue(size.GetHeight(), c.factor);
        },
        kToolMs))
        << "the window is " << g_desktop->Rect(window).GetWidth() << " x "
        << g_desktop->Rect(window).GetHeight();
  }
};

TEST_P(HighDpiWindowsTest, LauncherErrorWindowIsTheSkinScaledAndItsOkAnswers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dpi);
    SetScreenDpi(c.dpi);
    // The last case's click left the pointer where this case's buttons may be drawn.
    ASSERT_TRUE(g_desktop->ParkMouse());
    Image reference = Reference("errortip.xml", {"--scale", c.scale});
    std::string out;
    Running launcher = Start("HalvexLauncher", {}, &out);
    Window window = WindowOf(launcher, kLauncherTitle);
    ASSERT_NE(window, 0u);
    ExpectScaledSize(window, "errortip.xml", c);
    Image shot;
    EXPECT_TRUE(WaitShows(window, "errortip.xml", reference, &shot, kToolMs));
    Keep(shot, "launcher-start-failed-" + GetParam().name + "-" + std::to_string(c.dpi) + ".png");
    // OK, where the scaled window draws it (beyond its place at 96 DPI).
    ASSERT_TRUE(ClickControl(window, "errortip.xml", "btnOk"));
    EXPECT_EQ(Wait(launcher, kToolMs), 0) << out;
    EXPECT_TRUE(test::WaitUntil([&] { return g_desktop->Find(kLauncherTitle) == 0; }, kToolMs));
  }
}

TEST_P(HighDpiWindowsTest, UpdaterWindowIsTheSkinScaledItsCaptionDragsAndOkAnswers) {
  test::HttpResource missing;
  missing.status = 404;
  missing.fault_times = -1;
  std::string descriptor = PrepareUpdate(missing);
  std::map<std::string, UiRect> layout = SkinLayout(SkinFile("liveupdater.xml"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dpi);
    SetScreenDpi(c.dpi);
    // The last case's click left the pointer where this case's buttons may be drawn.
    ASSERT_TRUE(g_desktop->ParkMouse());
    Image failed =
        Reference("liveupdater.xml", {"--scale", c.scale, "--select", "tabLayoutUpdate=1",
                                      "--text", "lblTip=更新失败，请到官网下载客户端"});
    std::string out;
    Running updater = Start("HalvexUpdater", {descriptor}, &out);
    Window window = WindowOf(updater, kUpdaterTitle);
    ASSERT_NE(window, 0u);
    ExpectScaledSize(window, "liveupdater.xml", c);
    Image shot;
    std::string name = "updater-download-failed-" + GetParam().name + "-" + std::to_string(c.dpi);
    if (!WaitShows(window, "liveupdater.xml", failed, &shot)) {
      // For people: what it showed beside what it should have shown.
      Keep(g_desktop->Grab(g_desktop->Rect(window)), name + "-shown.png");
      Keep(failed, name + "-expected.png");
      FAIL() << OutputSoFar(updater);
    }
    Keep(shot, name + ".png");

    // A press on the caption's last rows, which are caption only at this scale, drags it.
    UiRect start = g_desktop->Rect(window);
    UiRect caption_row = AtScale(layout["lblTitle"], c.factor);
    int grab_x = start.left + caption_row.left + 20;
    int grab_y = start.top + caption_row.bottom - 3;
    int dx = 0;
    EXPECT_TRUE(DragCaption(window, grab_x, grab_y, &dx));
    UiRect moved = g_desktop->Rect(window);
    EXPECT_EQ(moved.left, start.left + dx);
    EXPECT_EQ(moved.top, start.top + 40);
    g_desktop->ParkMouse();
    EXPECT_TRUE(WaitShows(window, "liveupdater.xml", failed, nullptr, kToolMs));

    ASSERT_TRUE(ClickControl(window, "liveupdater.xml", "btnOk"));
    EXPECT_EQ(Wait(updater, kToolMs), 1) << out;
    EXPECT_TRUE(test::WaitUntil([&] { return g_desktop->Find(kUpdaterTitle) == 0; }, kToolMs));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets,
                         HighDpiWindowsTest,
                         ::testing::ValuesIn(AvailableTargets()),
                         [](const auto& info) { return info.param.name; });

// Only Windows has the tree; natively there is no target to run it on.
std::vector<Target> WineTargets() {
  std::vector<Target> targets;
  for (const Target& t : AvailableTargets()) {
    if (t.wine)
      targets.push_back(t);
  }
  return targets;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScreenReaderWindowsTest);
INSTANTIATE_TEST_SUITE_P(Targets,
                         ScreenReaderWindowsTest,
                         ::testing::ValuesIn(WineTargets()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
}  // namespace halvex
