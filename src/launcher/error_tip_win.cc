#include "launcher/error_tip.h"

#include "launcher/error_tip_ui.h"

namespace halvex {

int ShowErrorTip(void* instance, ErrorTipMode mode) {
  return ShowErrorTipWindow(instance, mode);
}

void RaiseFirstLauncher(uintptr_t window) {
  RaiseLauncherWindow(window);
}

}  // namespace halvex
