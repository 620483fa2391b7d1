#include "launcher/error_tip_ui.h"

#include <new>

#include "common/platform.h"
#include "duilib/bring_to_front.h"
#include "single_instance/instance_guard.h"
#include "uiext/skinned_program.h"

namespace halvex {

namespace {

constexpr char16_t kWindowTitle[] = u"Halvex启动程序";
constexpr uint32_t kWindowStyle = 0x10CF0000;    // WS_VISIBLE | WS_OVERLAPPEDWINDOW
constexpr uint32_t kWindowExStyle = 0x00000100;  // WS_EX_WINDOWEDGE

}  // namespace

int ShowErrorTipWindow(void* instance, ErrorTipMode mode) {
  DuiLib::PrepareSkinnedProgram(instance);

  auto* window = new (std::nothrow) CWndErrorTip(mode);
  if (window == nullptr)
    return 0;
  if (window->Create(0, kWindowTitle, kWindowStyle, kWindowExStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT, CW_USEDEFAULT, nullptr) == 0) {
    delete window;
    return 0;
  }
  PublishWindow(kLauncherGuardNames, window->GetHWND(), 0);
  window->CenterWindow();
  // The window deletes itself if it is destroyed inside the loop; it is not touched after.
  window->ShowModal();
  return 0;
}

void RaiseLauncherWindow(uintptr_t window) {
  DuiLib::BringWindowToFront(window);
}

}  // namespace halvex
