// CWndShadow on real Win32 windows (under Wine in CI): plain popups stand in for the skinned
// windows, and the shadow is checked through user32 as another program would see it, and on
// the screen itself.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uiext/wnd_shadow.h"

namespace DuiLib {
namespace {

constexpr wchar_t kParentClass[] = L"HalvexShadowTestParent";
constexpr wchar_t kBackdropClass[] = L"HalvexShadowTestBackdrop";
constexpr wchar_t kShadowClass[] = L"DravoShadowWnd";
constexpr COLORREF kParentColor = RGB(30, 144, 255);
constexpr COLORREF kBackdropColor = RGB(255, 255, 255);
constexpr int kWidth = 200;
constexpr int kHeight = 120;

WindowHandle ToHandle(HWND hwnd) {
  return reinterpret_cast<WindowHandle>(hwnd);
}

// What the parent's own procedure saw, message by message: it runs after the shadow's handling,
// so the first entry that sees a rebuilt shadow names the message that rebuilt it.
struct LogEntry {
  UINT message;
  WPARAM wparam;
  RECT shadow;
  bool shadow_visible;
};
struct ParentLog {
  HWND shadow = nullptr;
  std::vector<LogEntry> entries;
};
ParentLog g_log;

// Attached during WM_CREATE, as the programs' windows do from InitWindow.
CWndShadow* g_attach_on_create = nullptr;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE && g_attach_on_create != nullptr)
    g_attach_on_create->Attach(reinterpret_cast<WindowHandle>(hwnd));
  if (g_log.shadow != nullptr && IsWindow(g_log.shadow)) {
    LogEntry entry = {message, wparam, {}, IsWindowVisible(g_log.shadow) != FALSE};
    GetWindowRect(g_log.shadow, &entry.shadow);
    g_log.entries.push_back(entry);
  }
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    HBRUSH brush = CreateSolidBrush(kParentColor);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Another subclasser, to put in front of the shadow's procedure.
WNDPROC g_before_other = nullptr;
int g_other_calls = 0;
LRESULT CALLBACK OtherSubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ++g_other_calls;
  return CallWindowProcW(g_before_other, hwnd, message, wparam, lparam);
}

// RegisterShadowClass must run once before any window exists; every test goes through here.
bool FirstRegistration() {
  static const bool first = CWndShadow::RegisterShadowClass(GetModuleHandleW(nullptr));
  return first;
}

// Serves the thread's messages (paints included) until |done| holds or |timeout_ms| passes.
bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms = 5000) {
  const DWORD deadline = GetTickCount() + timeout_ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done())
      return true;
    const LONG left = static_cast<LONG>(deadline - GetTickCount());
    if (left <= 0)
      return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(left, 20), QS_ALLINPUT);
  }
}

struct ShadowSearch {
  HWND owner;
  std::vector<HWND> found;
};
BOOL CALLBACK CollectShadow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<ShadowSearch*>(param);
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  if (std::wstring(name) == kShadowClass && GetWindow(hwnd, GW_OWNER) == search->owner)
    search->found.push_back(hwnd);
  return TRUE;
}
// The shadow windows owned by |parent|, as any program can find them.
std::vector<HWND> ShadowsOf(HWND parent) {
  ShadowSearch search = {parent, {}};
  EnumThreadWindows(GetCurrentThreadId(), CollectShadow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

RECT WindowRectOf(HWND hwnd) {
  RECT rect = {};
  GetWindowRect(hwnd, &rect);
  return rect;
}
bool SameRect(const RECT& a, const RECT& b) {
  return EqualRect(&a, &b) != FALSE;
}
std::string Describe(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}
// Where the shadow belongs: the parent's rectangle grown by |size| and moved by the offsets.
RECT ExpectedShadow(HWND parent, int size, int x_offset, int y_offset) {
  RECT rect = WindowRectOf(parent);
  InflateRect(&rect, size, size);
  OffsetRect(&rect, x_offset, y_offset);
  return rect;
}

class WndShadowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    FirstRegistration();
    WNDCLASSEXW parent_class = {};
    parent_class.cbSize = sizeof(parent_class);
    parent_class.lpfnWndProc = ParentProc;
    parent_class.hInstance = GetModuleHandleW(nullptr);
    parent_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    parent_class.lpszClassName = kParentClass;
    RegisterClassExW(&parent_class);
    WNDCLASSEXW backdrop_class = parent_class;
    backdrop_class.lpfnWndProc = DefWindowProcW;
    backdrop_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    backdrop_class.lpszClassName = kBackdropClass;
    RegisterClassExW(&backdrop_class);
  }

  void TearDown() override {
    g_log = ParentLog();
    // Parents first: that is how the programs end, and it leaves the shadow objects nothing to do.
    for (HWND window : windows_) {
      if (IsWindow(window))
        DestroyWindow(window);
    }
    PumpUntil([] { return false; }, 0);
  }

  // A borderless parent like the skinned windows, hidden, with a rectangular window region
  // unless |with_region| is false; |shadow| (when given) is attached while it is created.
  HWND CreateParent(int x, int y, bool with_region = true, CWndShadow* shadow = nullptr) {
    g_attach_on_create = shadow;
    HWND parent = CreateWindowExW(0, kParentClass, L"parent", WS_POPUP, x, y, kWidth, kHeight,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    g_attach_on_create = nullptr;
    if (with_region)
      SetWindowRgn(parent, CreateRectRgn(0, 0, kWidth, kHeight), FALSE);
    windows_.insert(windows_.begin(), parent);
    return parent;
  }

  // A shown parent with the programs' shadow (size 4, offsets 0) drawn around it.
  HWND ShownParentWithShadow(CWndShadow& shadow, int x = 150, int y = 130) {
    HWND parent = CreateParent(x, y, true, &shadow);
    shadow.SetShadowSize(4);
    shadow.SetOffset(0, 0);
    ShowWindow(parent, SW_SHOWNOACTIVATE);
    const std::vector<HWND> shadows = ShadowsOf(parent);
    EXPECT_EQ(shadows.size(), 1u);
    shadow_ = shadows.empty() ? nullptr : shadows[0];
    EXPECT_TRUE(PumpUntil([&] {
      return SameRect(WindowRectOf(shadow_), ExpectedShadow(parent, 4, 0, 0));
    })) << Describe(WindowRectOf(shadow_));
    return parent;
  }

  // The first logged message whose handling saw the shadow at |rect|; 0 when none did.
  static UINT FirstMessageSeeing(const RECT& rect) {
    for (const LogEntry& entry : g_log.entries) {
      if (SameRect(entry.shadow, rect))
        return entry.message;
    }
    return 0;
  }

  HWND shadow_ = nullptr;
  std::vector<HWND> windows_;  // destroyed in this order
};

TEST_F(WndShadowTest, RegistersTheShadowClassOnlyOnce) {
  EXPECT_TRUE(FirstRegistration());
  EXPECT_FALSE(CWndShadow::RegisterShadowClass(GetModuleHandleW(nullptr)));

  WNDCLASSEXW info = {};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), kShadowClass, &info));
  EXPECT_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(info.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  EXPECT_EQ(info.hCursor, LoadCursorW(nullptr, IDC_ARROW));
}

TEST_F(WndShadowTest, AttachMakesAnOwnedClickThroughLayeredWindowShownWithItsParent) {
  CWndShadow shadow;
  HWND parent = CreateParent(120, 100, true, &shadow);
  const std::vector<HWND> shadows = ShadowsOf(parent);
  ASSERT_EQ(shadows.size(), 1u);
  HWND window = shadows[0];
  const LONG ex_style = GetWindowLongW(window, GWL_EXSTYLE);
  EXPECT_EQ(ex_style & (WS_EX_LAYERED | WS_EX_TRANSPARENT), WS_EX_LAYERED | WS_EX_TRANSPARENT);
  EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_POPUP);
  EXPECT_EQ(GetWindowLongPtrW(parent, GWLP_WNDPROC),
            reinterpret_cast<LONG_PTR>(&CWndShadow::ParentWindowProc));
  EXPECT_FALSE(IsWindowVisible(window));

  // Set while hidden: nothing is drawn yet.
  shadow.SetShadowSize(4);
  shadow.SetOffset(0, 0);
  EXPECT_FALSE(IsWindowVisible(window));

  g_log.shadow = window;
  ShowWindow(parent, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(IsWindowVisible(window));
  const RECT expected = ExpectedShadow(parent, 4, 0, 0);
  EXPECT_EQ(expected.right - expected.left, kWidth + 8);
  ASSERT_TRUE(PumpUntil([&] { return SameRect(WindowRectOf(window), expected); }))
      << Describe(WindowRectOf(window));
  // The picture waited for the parent's first paint.
  EXPECT_EQ(FirstMessageSeeing(expected), static_cast<UINT>(WM_PAINT));

  // Clicks fall through: the shadow never answers as a target of the mouse.
  const POINT on_shadow = {expected.left + 1, expected.top + kHeight / 2};
  EXPECT_NE(WindowFromPoint(on_shadow), window);
}

TEST_F(WndShadowTest, AttachToAParentAlreadyShownDrawsAtOnce) {
  struct Case {
    const char* name;
    int show;
    bool shadow_visible;
  } cases[] = {
      {"shown", SW_SHOWNOACTIVATE, true},
      {"maximised", SW_MAXIMIZE, false},
      {"minimised", SW_SHOWMINNOACTIVE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWndShadow shadow;
    HWND parent = CreateParent(160, 120);
    ShowWindow(parent, c.show);
    shadow.Attach(ToHandle(parent));
    const std::vector<HWND> shadows = ShadowsOf(parent);
    ASSERT_EQ(shadows.size(), 1u);
    HWND window = shadows[0];
    EXPECT_EQ(IsWindowVisible(window) != FALSE, c.shadow_visible);
    if (c.shadow_visible) {
      // The class defaults: as large as the parent, 5 pixels right of and below it.
      EXPECT_TRUE(SameRect(WindowRectOf(window), ExpectedShadow(parent, 0, 5, 5)))
          << Describe(WindowRectOf(window));
      // Setters redraw a shown shadow at once.
      shadow.SetShadowSize(4);
      EXPECT_TRUE(SameRect(WindowRectOf(window), ExpectedShadow(parent, 4, 5, 5)));
      shadow.SetOffset(-3, 2);
      EXPECT_TRUE(SameRect(WindowRectOf(window), ExpectedShadow(parent, 4, -3, 2)));
    } else {
      // The next restore brings it back around the restored parent.
      shadow.SetShadowSize(4);
      shadow.SetOffset(0, 0);
      ShowWindow(parent, SW_SHOWNOACTIVATE);
      EXPECT_TRUE(IsWindowVisible(window));
      EXPECT_TRUE(PumpUntil([&] {
        return SameRect(WindowRectOf(window), ExpectedShadow(parent, 4, 0, 0));
      })) << Describe(WindowRectOf(window));
    }
    DestroyWindow(parent);
  }
}

TEST_F(WndShadowTest, MinimisingOrMaximisingHidesTheShadowAndRestoringBringsItBack) {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    UINT hiding_message;  // the first message during which the shadow is already hidden
  } cases[] = {
      {"ShowWindow minimise", [](HWND p) { ShowWindow(p, SW_SHOWMINNOACTIVE); }, WM_SIZE},
      {"ShowWindow maximise", [](HWND p) { ShowWindow(p, SW_MAXIMIZE); }, WM_SIZE},
      {"system menu minimise", [](HWND p) { SendMessageW(p, WM_SYSCOMMAND, SC_MINIMIZE, 0); },
       WM_SYSCOMMAND},
      {"system menu maximise", [](HWND p) { SendMessageW(p, WM_SYSCOMMAND, SC_MAXIMIZE, 0); },
       WM_SYSCOMMAND},
  };
  CWndShadow shadow;
  HWND parent = ShownParentWithShadow(shadow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(IsWindowVisible(shadow_));
    g_log = ParentLog{shadow_, {}};
    c.act(parent);
    EXPECT_FALSE(IsWindowVisible(shadow_));
    UINT first_hidden = 0;
    for (const LogEntry& entry : g_log.entries) {
      if (!entry.shadow_visible) {
        first_hidden = entry.message;
        break;
      }
    }
    EXPECT_EQ(first_hidden, c.hiding_message);
    g_log = ParentLog();

    ShowWindow(parent, SW_SHOWNOACTIVATE);  // restores
    EXPECT_TRUE(IsWindowVisible(shadow_));
    EXPECT_TRUE(PumpUntil([&] {
      return SameRect(WindowRectOf(shadow_), ExpectedShadow(parent, 4, 0, 0));
    })) << Describe(WindowRectOf(shadow_));
    EXPECT_EQ(WindowRectOf(parent).right - WindowRectOf(parent).left, kWidth);
  }
}

TEST_F(WndShadowTest, AShrinkRedrawsAtOnceAGrowthAtTheNextPaint) {
  struct Case {
    int width_change, height_change;
    bool at_once;
  } cases[] = {
      {-30, -20, true}, {-30, 0, true},   {0, -20, true},
      {40, 30, false},  {40, -10, false}, {-10, 25, false},
  };
  CWndShadow shadow;
  HWND parent = ShownParentWithShadow(shadow);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width_change) + ", " + std::to_string(c.height_change));
    // Back to the starting size, whichever way the shadow follows.
    SetWindowPos(parent, nullptr, 0, 0, kWidth, kHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(PumpUntil([&] {
      return SameRect(WindowRectOf(shadow_), ExpectedShadow(parent, 4, 0, 0));
    })) << Describe(WindowRectOf(shadow_));
    const RECT before = WindowRectOf(shadow_);

    g_log = ParentLog{shadow_, {}};
    SetWindowPos(parent, nullptr, 0, 0, kWidth + c.width_change, kHeight + c.height_change,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT expected = ExpectedShadow(parent, 4, 0, 0);
    EXPECT_TRUE(SameRect(WindowRectOf(shadow_), c.at_once ? expected : before))
        << Describe(WindowRectOf(shadow_));
    ASSERT_TRUE(PumpUntil([&] { return SameRect(WindowRectOf(shadow_), expected); }))
        << Describe(WindowRectOf(shadow_));
    EXPECT_EQ(FirstMessageSeeing(expected), static_cast<UINT>(c.at_once ? WM_SIZE : WM_PAINT));
    g_log = ParentLog();
  }
}

TEST_F(WndShadowTest, AMoveOnlyRepositionsAndTheEndOfAMoveLoopRedraws) {
  CWndShadow shadow;
  HWND parent = ShownParentWithShadow(shadow);
  // Give the shadow a size no redraw would give it, to tell a move from a rebuild.
  SetWindowPos(shadow_, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  SetWindowPos(parent, nullptr, 187, 151, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT moved = WindowRectOf(shadow_);
  EXPECT_EQ(moved.left, 187 - 4);
  EXPECT_EQ(moved.top, 151 - 4);
  EXPECT_EQ(moved.right - moved.left, 10);
  EXPECT_EQ(moved.bottom - moved.top, 10);

  SendMessageW(parent, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_TRUE(SameRect(WindowRectOf(shadow_), ExpectedShadow(parent, 4, 0, 0)))
      << Describe(WindowRectOf(shadow_));
}

TEST_F(WndShadowTest, HidingTheParentHidesTheShadowAndDestroyingItDestroysTheShadow) {
  CWndShadow shadow;
  HWND parent = ShownParentWithShadow(shadow);
  ShowWindow(parent, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(shadow_));
  ShowWindow(parent, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(IsWindowVisible(shadow_));

  HWND window = shadow_;
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(WndShadowTest, OneShadowPerParentAndOneParentPerShadow) {
  CWndShadow first, second;
  HWND parent = CreateParent(100, 100);
  first.Attach(ToHandle(parent));
  second.Attach(ToHandle(parent));
  EXPECT_EQ(ShadowsOf(parent).size(), 1u);

  HWND other = CreateParent(400, 100);
  first.Attach(ToHandle(other));
  EXPECT_TRUE(ShadowsOf(other).empty());

  // Messages still reach the parent's own procedure once (no procedure calls itself).
  g_log = ParentLog{ShadowsOf(parent)[0], {}};
  SendMessageW(parent, WM_APP, 0, 0);
  ASSERT_EQ(g_log.entries.size(), 1u);
  EXPECT_EQ(g_log.entries[0].message, static_cast<UINT>(WM_APP));
}

TEST_F(WndShadowTest, AShadowDyingBeforeItsParentLeavesTheParentWorking) {
  struct Case {
    const char* name;
    bool subclassed_after;  // another procedure was put in front of the shadow's
  } cases[] = {{"shadow in front", false}, {"another subclass in front", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND parent = CreateParent(100, 100);
    HWND window = nullptr;
    {
      CWndShadow shadow;
      shadow.Attach(ToHandle(parent));
      window = ShadowsOf(parent)[0];
      if (c.subclassed_after) {
        g_before_other = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OtherSubclassProc)));
      }
    }
    EXPECT_FALSE(IsWindow(window));
    if (!c.subclassed_after) {
      EXPECT_EQ(GetWindowLongPtrW(parent, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(ParentProc));
    }
    // The parent's messages go on to its own procedure, through to its destruction.
    g_log = ParentLog{parent, {}};  // any live window turns the log on
    g_other_calls = 0;
    ShowWindow(parent, SW_SHOWNOACTIVATE);
    SendMessageW(parent, WM_APP, 0, 0);
    EXPECT_TRUE(PumpUntil([] {
      for (const LogEntry& entry : g_log.entries) {
        if (entry.message == WM_PAINT)
          return true;
      }
      return false;
    }));
    g_log = ParentLog();
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(parent));
    if (c.subclassed_after) {
      EXPECT_GT(g_other_calls, 0);
    }
  }
}

// --- On the screen ---------------------------------------------------------------------------

// The screen's pixels in |area|, read back from the display as a screenshot would.
class ScreenCapture {
 public:
  explicit ScreenCapture(const RECT& area) : area_(area) {
    const int width = area.right - area.left, height = area.bottom - area.top;
    pixels_.assign(static_cast<size_t>(width) * height, 0);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr && bits != nullptr) {
      HGDIOBJ previous = SelectObject(memory, bitmap);
      BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT);
      GdiFlush();
      const auto* source = static_cast<const uint32_t*>(bits);
      pixels_.assign(source, source + pixels_.size());
      SelectObject(memory, previous);
      DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }

  // 0x00RRGGBB at a screen point inside the area.
  uint32_t At(int x, int y) const {
    return pixels_[static_cast<size_t>(y - area_.top) * (area_.right - area_.left) +
                   (x - area_.left)] &
           0xFFFFFF;
  }

  // Keeps the capture as a .bmp file for a person to look at.
  void Save(const std::wstring& path) const {
    const int width = area_.right - area_.left, height = area_.bottom - area_.top;
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = -height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(header);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels_.size() * 4);
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (out == nullptr)
      return;
    fwrite(&file, sizeof(file), 1, out);
    fwrite(&header, sizeof(header), 1, out);
    // Opaque, so that viewers do not take the unused fourth byte for transparency.
    std::vector<uint32_t> opaque(pixels_);
    for (uint32_t& pixel : opaque)
      pixel |= 0xFF000000u;
    fwrite(opaque.data(), 4, opaque.size(), out);
    fclose(out);
  }

 private:
  RECT area_;
  std::vector<uint32_t> pixels_;
};

uint32_t ToRgb(COLORREF color) {
  return GetRValue(color) << 16 | GetGValue(color) << 8 | GetBValue(color);
}
bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int diff = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (diff < -2 || diff > 2)
      return false;
  }
  return true;
}
// Shadowed backdrop: darker than the backdrop in every channel. With a compositing manager
// the shadow is blended (alpha 11 over white gives 244); without one the X server shows the
// shadow's premultiplied colour where its alpha is not 0, which for black is black.
bool Shadowed(uint32_t pixel) {
  const uint32_t backdrop = ToRgb(kBackdropColor);
  for (int shift = 0; shift < 24; shift += 8) {
    if (static_cast<int>((pixel >> shift) & 0xFF) >
        static_cast<int>((backdrop >> shift) & 0xFF) - 8)
      return false;
  }
  return true;
}

TEST_F(WndShadowTest, TheShadowOnTheScreen) {
  enum Expect { kParent, kShadow, kBackdrop };
  struct Probe {
    // Relative to the parent: x from its left edge (or, when from_right, from its right edge,
    // the first column outside it), y likewise from its top or bottom.
    int x;
    bool from_right;
    int y;
    bool from_bottom;
    Expect expect;
  };
  const int mid_x = kWidth / 2, mid_y = kHeight / 2;
  struct Case {
    const char* name;
    bool region;
    int x_offset, y_offset;
    std::vector<Probe> probes;
  } cases[] = {
      {"centred, size 4",
       true,
       0,
       0,
       {
           {mid_x, false, 0, false, kParent},  {mid_x, false, -1, false, kShadow},
           {mid_x, false, -4, false, kShadow}, {mid_x, false, -5, false, kBackdrop},
           {mid_x, false, 0, true, kShadow},   {mid_x, false, 3, true, kShadow},
           {mid_x, false, 4, true, kBackdrop}, {-1, false, mid_y, false, kShadow},
           {-4, false, mid_y, false, kShadow}, {-5, false, mid_y, false, kBackdrop},
           {0, false, mid_y, false, kParent},  {0, true, mid_y, false, kShadow},
           {3, true, mid_y, false, kShadow},   {4, true, mid_y, false, kBackdrop},
           {-1, true, -1, true, kParent},      {-1, false, -1, false, kShadow},
           {-2, false, -2, false, kShadow},    {-3, false, -3, false, kBackdrop},
           {2, true, 2, true, kBackdrop},      {1, true, 1, true, kShadow},
       }},
      // Moved right by 6 and down by 3: nothing left of the parent, one row above it, ten
      // columns right of it and seven rows below it. A picture upside down would cover the
      // parent's top rows instead.
      {"offsets 6, 3",
       true,
       6,
       3,
       {
           {mid_x, false, 0, false, kParent},
           {mid_x, false, 3, false, kParent},
           {mid_x, false, -1, false, kShadow},
           {mid_x, false, -2, false, kBackdrop},
           {-1, false, mid_y, false, kBackdrop},
           {0, false, mid_y, false, kParent},
           {9, true, mid_y, false, kShadow},
           {10, true, mid_y, false, kBackdrop},
           {mid_x, false, 6, true, kShadow},
           {mid_x, false, 7, true, kBackdrop},
           {-1, true, -1, true, kParent},
       }},
      // A parent without a window region casts no visible shadow.
      {"no region",
       false,
       0,
       0,
       {
           {mid_x, false, 0, false, kParent},
           {mid_x, false, -1, false, kBackdrop},
           {-1, false, mid_y, false, kBackdrop},
           {0, true, mid_y, false, kBackdrop},
           {mid_x, false, 0, true, kBackdrop},
       }},
  };

  wchar_t screenshot_dir[MAX_PATH] = {};
  GetEnvironmentVariableW(L"HALVEX_SCREENSHOT_DIR", screenshot_dir, MAX_PATH);

  // A white backdrop under every case, so that the shadow shows against something known.
  const int left = 220, top = 180;
  HWND backdrop = CreateWindowExW(0, kBackdropClass, L"", WS_POPUP | WS_VISIBLE, left - 60,
                                  top - 60, kWidth + 120, kHeight + 120, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
  windows_.push_back(backdrop);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWndShadow shadow;
    HWND parent = CreateParent(left, top, c.region, &shadow);
    shadow.SetShadowSize(4);
    shadow.SetOffset(static_cast<int8_t>(c.x_offset), static_cast<int8_t>(c.y_offset));
    ShowWindow(parent, SW_SHOWNOACTIVATE);

    const RECT area = {left - 40, top - 40, left + kWidth + 40, top + kHeight + 40};
    std::string mismatch;
    auto matches = [&] {
      ScreenCapture capture(area);
      for (const Probe& probe : c.probes) {
        const int x = (probe.from_right ? left + kWidth : left) + probe.x;
        const int y = (probe.from_bottom ? top + kHeight : top) + probe.y;
        const uint32_t pixel = capture.At(x, y);
        const bool ok = probe.expect == kParent     ? Near(pixel, ToRgb(kParentColor))
                        : probe.expect == kBackdrop ? Near(pixel, ToRgb(kBackdropColor))
                                                    : Shadowed(pixel);
        if (!ok) {
          char text[96];
          std::snprintf(text, sizeof(text), "at (%d, %d) %06X, expected %s", x - left, y - top,
                        static_cast<unsigned>(pixel),
                        probe.expect == kParent     ? "parent"
                        : probe.expect == kBackdrop ? "backdrop"
                                                    : "shadow");
          mismatch = text;
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(PumpUntil(matches)) << mismatch;
    if (screenshot_dir[0] != 0) {
      std::wstring name(c.name, c.name + std::char_traits<char>::length(c.name));
      for (wchar_t& ch : name) {
        if (ch == L' ' || ch == L',')
          ch = L'_';
      }
      ScreenCapture(area).Save(std::wstring(screenshot_dir) + L"\\shadow_" + name + L".bmp");
    }
    DestroyWindow(parent);
  }
}

}  // namespace
}  // namespace DuiLib
