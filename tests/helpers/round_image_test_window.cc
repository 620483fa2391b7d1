// A skinned window as the programs build theirs, for the screen tests of the round image
// control and the drop shadow on both targets: the skin's "RoundImage" tags become
// CRoundImageUI, and the window gets the programs' shadow (size 4, offsets 0 and 0), with the
// shadow class registered first, as the programs' entries do. A test program, never shipped.
//
//   round_image_test_window SKIN.xml
//
// Images are read from image/ beside the skin's folder. Standard output: "shadow 1" (or
// "shadow 0" when the platform shows no shadows), then "window <id> <x> <y> <width> <height>"
// once the window is shown. A click on "closebtn" or "btnOk", or the window manager's close,
// ends the program with 0; 2 for a bad command line, 1 when the window cannot be made.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/strings.h"
#include "duilib/ui_lib.h"
#include "uiext/round_image.h"
#include "uiext/wnd_shadow.h"

// The program's module instance: the HINSTANCE on Windows, null on Linux
// (round_image_test_window_win.cc, round_image_test_window_posix.cc).
void* ProgramInstance();

namespace {

using DuiLib::CControlUI;
using DuiLib::CDuiString;

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class RoundImageTestWindow : public DuiLib::WindowImplBase {
 public:
  explicit RoundImageTestWindow(std::u16string skin) : skin_(std::move(skin)) {}

 protected:
  const char16_t* GetWindowClassName() const override { return u"HalvexRoundImageTestWindow"; }
  CDuiString GetSkinFolder() override { return u""; }
  CDuiString GetSkinFile() override { return skin_; }

  CControlUI* CreateControl(const char16_t* class_name) override {
    if (CDuiString(class_name).CompareNoCase(u"RoundImage") == 0)
      return new DuiLib::CRoundImageUI();
    return nullptr;
  }

  void InitWindow() override {
    shadow_.Attach(GetHWND());
    shadow_.SetShadowSize(4);
    shadow_.SetOffset(0, 0);
  }

  void Notify(DuiLib::TNotifyUI& msg) override {
    if (msg.sType != u"click" || msg.pSender == nullptr)
      return;
    const CDuiString name = msg.pSender->GetName();
    if (name == u"closebtn" || name == u"btnOk")
      DuiLib::PostQuit(0);
  }

  intptr_t OnSysCommand(uint32_t message,
                        uintptr_t wparam,
                        intptr_t lparam,
                        bool& handled) override {
    if ((wparam & 0xFFF0) == SC_CLOSE) {
      DuiLib::PostQuit(0);
      handled = true;
      return 0;
    }
    return WindowImplBase::OnSysCommand(message, wparam, lparam, handled);
  }

 private:
  std::u16string skin_;
  DuiLib::CWndShadow shadow_;
};

int Run(const std::vector<std::u16string>& args) {
  if (args.size() != 2) {
    std::fputs("usage: round_image_test_window SKIN.xml\n", stderr);
    return 2;
  }
  const std::u16string skin = args[1];
  // skin/xml/a.xml → skin/image/
  DuiLib::CPaintManagerUI::SetResourcePath((halvex::GetFolderPart(skin) + halvex::kPathSeparator +
                                            u".." + halvex::kPathSeparator + u"image")
                                               .c_str());
  const bool shadows =
      DuiLib::CWndShadow::RegisterShadowClass(DuiLib::CPaintManagerUI::GetInstance());
  Print(shadows ? "shadow 1" : "shadow 0");

  auto window = std::make_unique<RoundImageTestWindow>(skin);
  if (window->Create(0, u"Halvex更新程序", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0) == 0) {
    std::fputs("round_image_test_window: the window could not be created\n", stderr);
    return 1;
  }
  window->CenterWindow();
  window->ShowWindow(true, true);
  const DuiLib::UiRect rect = window->GetNativeWindow()->GetWindowRect();
  char line[128];
  std::snprintf(line, sizeof(line), "window %llu %d %d %d %d",
                static_cast<unsigned long long>(window->GetHWND()), rect.left, rect.top,
                rect.GetWidth(), rect.GetHeight());
  Print(line);
  DuiLib::CPaintManagerUI::MessageLoop();
  window.reset();
  DuiLib::CPaintManagerUI::Term();
  return 0;
}

}  // namespace

int main() {
  DuiLib::CPaintManagerUI::SetInstance(ProgramInstance());
  return Run(halvex::GetProcessArguments());
}
