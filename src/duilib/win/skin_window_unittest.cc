// A skinned window of the framework (WindowImplBase on the Win32 backend) with the updater's
// skin, as a user meets it under Wine: it opens at the skin's size and shows the skin, Chinese
// text included; its caption drags it; its buttons click; the window manager's close reaches
// OnSysCommand. The picture of the window is kept in the test's screens folder
// (skin-liveupdater-wine.png).

#include <gtest/gtest.h>

#include <oleacc.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/strings.h"
#include "common/win_util.h"
#include "duilib/dpi.h"
#include "duilib/ui_lib.h"
#include "duilib/win/gdiplus_canvas.h"
#include "support/screen_test_util_win.h"
#include "support/test_support.h"

namespace DuiLib {
namespace {

using test::PumpUntil;
using test::ShellQuote;

constexpr int kTimeoutMs = 10000;
constexpr int kSkinWidth = 480;
constexpr int kSkinHeight = 320;

class UpdaterSkinWindow : public WindowImplBase {
 public:
  std::vector<std::u16string> clicks;
  std::vector<uintptr_t> syscommands;
  int button_ups = 0;

 protected:
  const char16_t* GetWindowClassName() const override { return u"HalvexSkinWindowTest"; }
  CDuiString GetSkinFolder() override { return u""; }
  CDuiString GetSkinFile() override { return u"../xml/liveupdater.xml"; }
  // The logo's tag is the programs' own control; a plain control shows its picture here.
  CControlUI* CreateControl(const char16_t* class_name) override {
    if (CDuiString(class_name).CompareNoCase(u"RoundImage") == 0)
      return new CControlUI();
    return nullptr;
  }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == u"click" && msg.pSender != nullptr)
      clicks.push_back(msg.pSender->GetName().str());
  }
  intptr_t OnSysCommand(uint32_t message,
                        uintptr_t wparam,
                        intptr_t lparam,
                        bool& handled) override {
    syscommands.push_back(wparam & 0xFFF0);
    if ((wparam & 0xFFF0) == SC_CLOSE) {
      handled = true;  // as the updater does: the window stays, the program decides
      return 0;
    }
    return WindowImplBase::OnSysCommand(message, wparam, lparam, handled);
  }
  intptr_t OnLButtonUp(uint32_t message,
                       uintptr_t wparam,
                       intptr_t lparam,
                       bool& handled) override {
    ++button_ups;
    return WindowImplBase::OnLButtonUp(message, wparam, lparam, handled);
  }
};

class SkinWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::IsUnderWine())
      GTEST_SKIP() << "needs the X screen Wine draws on";
    // Where the programs look: the skin beside the executable (the build puts it in bin/).
    std::u16string build = halvex::GetFolderPart(halvex::GetModuleFolder());
    CPaintManagerUI::SetResourcePath((build + u"\\bin\\skin\\image").c_str());
    window_ = std::make_unique<UpdaterSkinWindow>();
    title_ = halvex::Utf8ToWide("Halvex skin test " + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(++counter_));
    ASSERT_NE(window_->Create(0, title_.c_str(), WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0),
              0u);
    window_->CenterWindow();
    window_->ShowWindow(true, true);
    // The first complete paint has happened once nothing is left to paint.
    HWND hwnd = reinterpret_cast<HWND>(window_->GetHWND());
    ASSERT_TRUE(PumpUntil([hwnd] { return !GetUpdateRect(hwnd, nullptr, FALSE); }, kTimeoutMs));
  }

  void TearDown() override {
    if (window_ != nullptr && window_->GetHWND() != 0)
      window_->GetNativeWindow()->Destroy();
    window_.reset();
  }

  UiRect WindowRect() const { return window_->GetNativeWindow()->GetWindowRect(); }
  CControlUI* Find(const char16_t* name) { return window_->GetPaintManager().FindControl(name); }
  // The centre of a control, in screen coordinates.
  UiPoint CentreOf(const char16_t* name) {
    CControlUI* control = Find(name);
    EXPECT_NE(control, nullptr) << halvex::WideToUtf8(name);
    if (control == nullptr)
      return {};
    UiRect pos = control->GetPos();
    return window_->GetNativeWindow()->ClientToScreen(
        {(pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2});
  }
  int Xdotool(const std::string& arguments) {
    std::string output;
    int status = test::RunUnixShell("xdotool " + arguments, kTimeoutMs, &output);
    EXPECT_EQ(status, 0) << arguments << "\n" << output;
    return status;
  }
  static std::string Move(UiPoint to) {
    return " mousemove --sync " + std::to_string(to.x) + " " + std::to_string(to.y);
  }

  std::unique_ptr<UpdaterSkinWindow> window_;
  std::u16string title_;
  static int counter_;
};

int SkinWindowTest::counter_ = 0;

UiColor At(const Image& screen, UiPoint p) {
  return screen.GetPixel(p.x, p.y) | 0xFF000000u;
}

bool IsDark(uint32_t pixel) {
  return ((pixel >> 16) & 0xFF) < 0x80 && ((pixel >> 8) & 0xFF) < 0x80 && (pixel & 0xFF) < 0x80;
}

TEST_F(SkinWindowTest, OpensAtTheSkinsSizeShowingTheSkinAndItsChineseText) {
  // An update in progress, as the updater shows it.
  auto* progress = static_cast<CProgressUI*>(Find(u"psupdate")->GetInterface(u"Progress"));
  ASSERT_NE(progress, nullptr);
  progress->SetValue(40);
  Find(u"lblupdate")->SetText(u"更新进度40%");
  Find(u"lblStepTip")->SetText(u"正在下载更新包...");
  HWND hwnd = reinterpret_cast<HWND>(window_->GetHWND());
  ASSERT_TRUE(PumpUntil([hwnd] { return !GetUpdateRect(hwnd, nullptr, FALSE); }, kTimeoutMs));

  UiRect rect = WindowRect();
  EXPECT_EQ(rect.GetWidth(), kSkinWidth);
  EXPECT_EQ(rect.GetHeight(), kSkinHeight);
  // Centred on the work area.
  UiRect work = window_->GetNativeWindow()->GetWorkArea();
  EXPECT_NEAR(rect.left - work.left, work.right - rect.right, 1);
  EXPECT_NEAR(rect.top - work.top, work.bottom - rect.bottom, 1);

  const UiRect step = Find(u"lblStepTip")->GetPos().Offset(rect.left, rect.top);
  const UiRect bar = Find(u"psupdate")->GetPos().Offset(rect.left, rect.top);
  const UiColor caption_blue = 0xFF2F6FED;
  auto shows_skin = [&](const Image& screen) {
    int dark = 0;
    for (int y = step.top; y < step.bottom; ++y) {
      for (int x = step.left; x < step.right; ++x)
        dark += IsDark(screen.GetPixel(x, y));
    }
    return At(screen, {rect.left + rect.GetWidth() / 2, rect.top + 4}) == caption_blue &&
           dark > 100;
  };
  std::u16string path = test::ScreenshotFolder() + u"\\screen-skin-window-wine.png";
  Image screen;
  bool shown = false;
  const DWORD start = GetTickCount();
  while (!shown && GetTickCount() - start < static_cast<DWORD>(kTimeoutMs)) {
    PumpUntil([] { return true; }, 0);
    shown = test::CaptureScreen(path, &screen) && shows_skin(screen);
  }
  ASSERT_TRUE(shown) << "the skin's caption and step text are not on the screen";

  // The window alone, with a margin of the screen around it, for people to look at.
  EXPECT_TRUE(
      test::SaveScreenPart(screen, rect, 12, test::ScreenshotFolder() + u"\\skin-window-wine.png"));

  // The size, exactly: the caption's blue stops at the window's edges. Round corners cut the
  // corner pixels, so the edges are probed a little way in.
  const int y = rect.top + 20;
  EXPECT_EQ(At(screen, {rect.left + 1, y}), caption_blue);
  EXPECT_EQ(At(screen, {rect.right - 45, y}), caption_blue);  // left of the close button
  EXPECT_NE(At(screen, {rect.left - 1, y}), caption_blue);
  EXPECT_NE(At(screen, {rect.right, y}), At(screen, {rect.right - 1, y}));
  EXPECT_NE(At(screen, {rect.left + 100, rect.bottom}),
            At(screen, {rect.left + 100, rect.bottom - 1}));
  // 40 % of the bar is filled: its foreground colour at 30 % of the way, not at 60 %.
  const int bar_y = (bar.top + bar.bottom) / 2;
  UiColor filled = At(screen, {bar.left + bar.GetWidth() * 3 / 10, bar_y});
  UiColor empty = At(screen, {bar.left + bar.GetWidth() * 6 / 10, bar_y});
  EXPECT_NE(filled, empty);
  int boundary = bar.left;
  while (boundary < bar.right && At(screen, {boundary + 1, bar_y}) == filled)
    ++boundary;
  EXPECT_NEAR(boundary - bar.left, bar.GetWidth() * 4 / 10, 3);
}

TEST_F(SkinWindowTest, CaptionDragsAndButtonsClick) {
  // A press on the caption's title text (a label) drags the window.
  UiRect before = WindowRect();
  UiPoint title = CentreOf(u"lblTitle");
  UiPoint to{title.x + 70, title.y + 40};
  Xdotool("mousemove 0 0" + Move(title) + " mousedown 1" + Move({title.x + 35, title.y + 20}) +
          Move(to) + " mouseup 1");
  EXPECT_TRUE(PumpUntil([&] { return WindowRect() == before.Offset(70, 40); }, kTimeoutMs))
      << "window at " << WindowRect().left << "," << WindowRect().top;
  EXPECT_TRUE(window_->clicks.empty());

  struct Case {
    const char* name;
    const char16_t* press_on;
    bool release_outside;
    std::vector<std::u16string> clicks;
  } cases[] = {
      {"the close button, pressed and released on it", u"closebtn", false, {u"closebtn"}},
      {"the close button, released elsewhere", u"closebtn", true, {}},
      {"the OK button of the result page", u"btnOk", false, {u"btnOk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_->clicks.clear();
    if (std::u16string(c.press_on) == u"btnOk") {
      auto* tab = static_cast<CTabLayoutUI*>(Find(u"tabLayoutUpdate")->GetInterface(u"TabLayout"));
      ASSERT_NE(tab, nullptr);
      tab->SelectItem(1);
      HWND hwnd = reinterpret_cast<HWND>(window_->GetHWND());
      ASSERT_TRUE(PumpUntil([hwnd] { return !GetUpdateRect(hwnd, nullptr, FALSE); }, kTimeoutMs));
    }
    UiPoint button = CentreOf(c.press_on);
    UiRect rect = WindowRect();
    UiPoint release = c.release_outside ? UiPoint{rect.left + 100, rect.top + 150} : button;
    std::string release_move = c.release_outside ? Move(release) : "";
    int ups = window_->button_ups;
    Xdotool("mousemove 0 0" + Move(button) + " mousedown 1" + release_move + " mouseup 1");
    // The click (if any) is sent while the release is handled.
    EXPECT_TRUE(PumpUntil([&] { return window_->button_ups > ups; }, kTimeoutMs));
    EXPECT_EQ(window_->clicks, c.clicks);
  }
}

// Moved to a monitor of another DPI, Windows sends WM_DPICHANGED with the new DPI and the
// rectangle it suggests: the window takes that rectangle, lays the skin out at the new scale
// (the smallest size and the controls' places scale with it) and answers clicks where the
// controls are now drawn; back at 96 DPI it is the skin's own size again.
TEST_F(SkinWindowTest, DpiChangeTakesTheSuggestedRectangleAndLaysOutAtTheNewScale) {
  HWND hwnd = reinterpret_cast<HWND>(window_->GetHWND());
  struct Case {
    int dpi;
    double scale;
  } cases[] = {{192, 2.0}, {144, 1.5}, {96, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const int width = ScaleValue(kSkinWidth, c.scale);
    const int height = ScaleValue(kSkinHeight, c.scale);
    RECT suggested = {60, 40, 60 + width, 40 + height};
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_DOUBLE_EQ(window_->GetPaintManager().GetScale(), c.scale);
    EXPECT_EQ(WindowRect(), (UiRect{60, 40, 60 + width, 40 + height}));
    ASSERT_TRUE(PumpUntil([hwnd] { return !GetUpdateRect(hwnd, nullptr, FALSE); }, kTimeoutMs));
    // The skin keeps its size in skin units.
    EXPECT_EQ(Find(u"closebtn")->GetPos().right, kSkinWidth);

    MINMAXINFO info = {};
    info.ptMinTrackSize = {100, 30};
    info.ptMaxTrackSize = {4000, 3000};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, width);
    EXPECT_EQ(info.ptMinTrackSize.y, height);

    // A press and release near the close button's far corner, which lies beyond its place at
    // 96 DPI whenever the scale is larger.
    window_->clicks.clear();
    LPARAM at = MAKELPARAM(width - 3, ScaleValue(44, c.scale) - 3);
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
    EXPECT_EQ(window_->clicks, std::vector<std::u16string>{u"closebtn"});
  }
}

// Windows asks the window how small a resize may make it; the skin's mininfo (its opening
// size) is the answer, whatever the system proposed.
TEST_F(SkinWindowTest, TheSkinsMinInfoIsTheSmallestTrackingSize) {
  MINMAXINFO info = {};
  info.ptMinTrackSize = {100, 30};
  info.ptMaxTrackSize = {4000, 3000};
  SendMessageW(reinterpret_cast<HWND>(window_->GetHWND()), WM_GETMINMAXINFO, 0,
               reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, kSkinWidth);
  EXPECT_EQ(info.ptMinTrackSize.y, kSkinHeight);
  EXPECT_EQ(info.ptMaxTrackSize.x, 4000);
}

TEST_F(SkinWindowTest, WindowManagerCloseReachesOnSysCommand) {
  std::string script = std::string(HALVEX_WIN_TESTDATA) + "/send_wm_delete_window.py";
  std::string output;
  std::string command =
      "id=$(xdotool search --name " + ShellQuote("^" + halvex::WideToUtf8(title_) + "$") +
      " | head -n 1) && test -n \"$id\" && python3 " + ShellQuote(script) + " \"$id\"";
  ASSERT_EQ(test::RunUnixShell(command, kTimeoutMs, &output), 0) << output;
  EXPECT_TRUE(PumpUntil([&] { return !window_->syscommands.empty(); }, kTimeoutMs));
  EXPECT_EQ(window_->syscommands, std::vector<uintptr_t>{SC_CLOSE});
  // Handled by the window: it is still there.
  EXPECT_TRUE(IsWindowAlive(window_->GetHWND()));
}

// The winevent hook's callback has no context argument: the one test that listens keeps what
// it hears here (UI thread only).
std::vector<std::pair<DWORD, LONG>>* g_heard = nullptr;

void CALLBACK Heard(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG child, DWORD, DWORD) {
  if (g_heard != nullptr && object == OBJID_CLIENT)
    g_heard->push_back({event, child});
}

std::u16string BstrText(BSTR text) {
  std::u16string out = text != nullptr ? reinterpret_cast<const char16_t*>(text) : u"";
  SysFreeString(text);
  return out;
}

VARIANT Child(LONG id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

// A screen reader in the same process: the tree it gets for the client area names the
// controls, follows their changes with events, presses a button, and once the window is gone
// answers that it is disconnected instead of reaching freed controls.
TEST_F(SkinWindowTest, ReaderTreeFollowsTheControlsAndOutlivesTheWindow) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND hwnd = reinterpret_cast<HWND>(window_->GetHWND());
  IAccessible* tree = nullptr;
  ASSERT_EQ(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                       reinterpret_cast<void**>(&tree)),
            S_OK);
  ASSERT_NE(tree, nullptr);

  // The logo is a plain control in this window: the reader does not see it.
  struct Expected {
    LONG role;
    const char16_t* name;
  };
  const Expected expected[] = {{ROLE_SYSTEM_STATICTEXT, u"Halvex更新程序"},
                               {ROLE_SYSTEM_PUSHBUTTON, u"Close"},
                               {ROLE_SYSTEM_STATICTEXT, u"正在准备更新..."},
                               {ROLE_SYSTEM_PROGRESSBAR, u""},
                               {ROLE_SYSTEM_STATICTEXT, u"更新进度0%"},
                               {ROLE_SYSTEM_STATICTEXT, u"更新完成前请不要关闭电脑"}};
  LONG count = 0;
  ASSERT_EQ(tree->get_accChildCount(&count), S_OK);
  ASSERT_EQ(count, 6);
  BSTR text = nullptr;
  ASSERT_EQ(tree->get_accName(Child(CHILDID_SELF), &text), S_OK);
  EXPECT_EQ(BstrText(text), title_);
  for (LONG id = 1; id <= count; ++id) {
    SCOPED_TRACE(id);
    VARIANT role;
    VariantInit(&role);
    ASSERT_EQ(tree->get_accRole(Child(id), &role), S_OK);
    EXPECT_EQ(role.lVal, expected[id - 1].role);
    ASSERT_EQ(tree->get_accName(Child(id), &text), S_OK);
    EXPECT_EQ(BstrText(text), expected[id - 1].name);
  }
  VARIANT past;
  VariantInit(&past);
  EXPECT_EQ(tree->get_accRole(Child(count + 1), &past), E_INVALIDARG);

  // Where the reader says the bar is, and what is under the pointer there.
  LONG left = 0, top = 0, width = 0, height = 0;
  ASSERT_EQ(tree->accLocation(&left, &top, &width, &height, Child(4)), S_OK);
  UiRect bar = Find(u"psupdate")->GetPos();
  UiPoint bar_origin = window_->GetNativeWindow()->ClientToScreen({bar.left, bar.top});
  EXPECT_EQ(left, bar_origin.x);
  EXPECT_EQ(top, bar_origin.y);
  EXPECT_EQ(width, bar.GetWidth());
  EXPECT_EQ(height, bar.GetHeight());
  VARIANT hit;
  VariantInit(&hit);
  ASSERT_EQ(tree->accHitTest(left + width / 2, top + height / 2, &hit), S_OK);
  EXPECT_EQ(hit.vt, VT_I4);
  EXPECT_EQ(hit.lVal, 4);

  // Changes reach a listening reader with the control's child id, and the tree has them.
  std::vector<std::pair<DWORD, LONG>> heard;
  g_heard = &heard;
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr,
                                       &Heard, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  auto* progress = static_cast<CProgressUI*>(Find(u"psupdate")->GetInterface(u"Progress"));
  progress->SetValue(45);
  Find(u"lblupdate")->SetText(u"更新进度45%");
  const std::pair<DWORD, LONG> value_change = {EVENT_OBJECT_VALUECHANGE, 4};
  const std::pair<DWORD, LONG> name_change = {EVENT_OBJECT_NAMECHANGE, 5};
  auto has = [&](const std::pair<DWORD, LONG>& event) {
    return std::find(heard.begin(), heard.end(), event) != heard.end();
  };
  EXPECT_TRUE(PumpUntil([&] { return has(value_change) && has(name_change); }, kTimeoutMs));
  UnhookWinEvent(hook);
  g_heard = nullptr;
  ASSERT_EQ(tree->get_accValue(Child(4), &text), S_OK);
  EXPECT_EQ(BstrText(text), u"45%");
  ASSERT_EQ(tree->get_accName(Child(5), &text), S_OK);
  EXPECT_EQ(BstrText(text), u"更新进度45%");

  // The close button: pressed through the tree as by the mouse, once the call has returned
  // (the reader has its answer before anything the press does); disabled, it is unavailable
  // and cannot be pressed, also when that happens between the call and the press.
  VARIANT state;
  VariantInit(&state);
  ASSERT_EQ(tree->get_accState(Child(2), &state), S_OK);
  EXPECT_TRUE(state.lVal & STATE_SYSTEM_FOCUSABLE);
  EXPECT_FALSE(state.lVal & STATE_SYSTEM_UNAVAILABLE);
  ASSERT_EQ(tree->get_accDefaultAction(Child(2), &text), S_OK);
  EXPECT_EQ(BstrText(text), u"Press");
  const std::vector<std::u16string> one_click = {u"closebtn"};
  EXPECT_EQ(tree->accDoDefaultAction(Child(2)), S_OK);
  EXPECT_TRUE(window_->clicks.empty());
  EXPECT_TRUE(PumpUntil([&] { return window_->clicks == one_click; }, kTimeoutMs));
  EXPECT_EQ(tree->accDoDefaultAction(Child(2)), S_OK);
  Find(u"closebtn")->SetEnabled(false);
  ASSERT_EQ(tree->get_accState(Child(2), &state), S_OK);
  EXPECT_TRUE(state.lVal & STATE_SYSTEM_UNAVAILABLE);
  EXPECT_FALSE(state.lVal & STATE_SYSTEM_FOCUSABLE);
  EXPECT_NE(tree->accDoDefaultAction(Child(2)), S_OK);
  const UINT press = RegisterWindowMessageW(L"HalvexAccessiblePress");
  EXPECT_TRUE(PumpUntil(
      [press] {
        MSG queued;
        return !PeekMessageW(&queued, nullptr, press, press, PM_NOREMOVE);
      },
      kTimeoutMs));
  EXPECT_EQ(window_->clicks, one_click);

  // The window goes while the reader still holds the tree.
  window_->GetNativeWindow()->Destroy();
  window_.reset();
  HRESULT gone = tree->get_accChildCount(&count);
  EXPECT_TRUE(gone == CO_E_OBJNOTCONNECTED || gone == RPC_E_DISCONNECTED) << std::hex << gone;
  EXPECT_EQ(tree->get_accName(Child(1), &text), gone);
  tree->Release();
}

// The framework's demo, HalvexSkinViewer.exe, as a user starts it under Wine: it shows the
// updater's skin (its picture goes to screens/skin-liveupdater-wine.png) and ends when the
// window manager closes its window.
TEST(SkinViewerTest, ShowsTheUpdaterSkinAndEndsOnClose) {
  if (!test::IsUnderWine())
    GTEST_SKIP() << "needs the X screen Wine draws on";
  halvex::test::ScopedTempDir dir;
  std::u16string bin = halvex::GetFolderPart(halvex::GetModuleFolder()) + u"\\bin";
  std::u16string command =
      u"\"" + bin + u"\\HalvexSkinViewer.exe\" \"" + bin +
      u"\\skin\\xml\\liveupdater.xml\" --value psupdate=40"
      u" --text \"lblupdate=更新进度40%\" --text \"lblStepTip=正在下载更新包...\"";
  std::u16string output_path = dir.Child(u"viewer.txt");
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE output = CreateFileW(halvex::AsWide(output_path), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  halvex::ScopedHandle owned_output(output);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process = {};
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(0);
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process));
  halvex::ScopedHandle owned_process(process.hProcess);
  halvex::ScopedHandle owned_thread(process.hThread);
  owned_output.Reset();

  HWND viewer = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        viewer = FindWindowW(L"HalvexSkinViewer", nullptr);
        return viewer != nullptr && IsWindowVisible(viewer);
      },
      kTimeoutMs));
  RECT bounds = {};
  GetWindowRect(viewer, &bounds);
  const UiRect rect{bounds.left, bounds.top, bounds.right, bounds.bottom};
  EXPECT_EQ(rect.GetWidth(), kSkinWidth);
  EXPECT_EQ(rect.GetHeight(), kSkinHeight);

  // The caption's blue, and the percentage's grey text under the bar (40 % of it filled).
  std::u16string path = test::ScreenshotFolder() + u"\\screen-viewer-wine.png";
  Image screen;
  auto shows_skin = [&](const Image& s) {
    return At(s, {rect.left + rect.GetWidth() / 2, rect.top + 4}) == 0xFF2F6FED &&
           At(s, {rect.left + 40, rect.top + 4}) == 0xFF2F6FED;
  };
  bool shown = false;
  const DWORD start = GetTickCount();
  while (!shown && GetTickCount() - start < static_cast<DWORD>(kTimeoutMs)) {
    PumpUntil([] { return true; }, 0);
    shown = test::CaptureScreen(path, &screen) && shows_skin(screen);
  }
  EXPECT_TRUE(shown);
  EXPECT_TRUE(test::SaveScreenPart(screen, rect, 12,
                                   test::ScreenshotFolder() + u"\\skin-liveupdater-wine.png"));

  std::string script = std::string(HALVEX_WIN_TESTDATA) + "/send_wm_delete_window.py";
  std::string shell_output;
  std::string close =
      "id=$(xdotool search --name '^HalvexSkinViewer - liveupdater[.]xml$'"
      " | head -n 1) && test -n \"$id\" && python3 " +
      ShellQuote(script) + " \"$id\"";
  EXPECT_EQ(test::RunUnixShell(close, kTimeoutMs, &shell_output), 0) << shell_output;
  ASSERT_EQ(WaitForSingleObject(process.hProcess, kTimeoutMs), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  std::string printed;
  halvex::test::ReadFileBytes(output_path, printed);
  EXPECT_NE(printed.find("syscommand close"), std::string::npos) << printed;
}

}  // namespace
}  // namespace DuiLib
