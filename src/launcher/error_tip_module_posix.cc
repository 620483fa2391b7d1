// The launcher's window side as a module. Only these two functions are exported; everything
// linked in from the tree's libraries stays private to the module.

#include <cstdint>
#include <type_traits>

#include "launcher/error_tip_module.h"
#include "launcher/error_tip_ui.h"

extern "C" __attribute__((visibility("default"))) int HalvexLauncherShowErrorTip(uint8_t mode) {
  return halvex::ShowErrorTipWindow(nullptr, static_cast<halvex::ErrorTipMode>(mode));
}

extern "C" __attribute__((visibility("default"))) void HalvexLauncherRaiseWindow(uintptr_t window) {
  halvex::RaiseLauncherWindow(window);
}

// The launcher calls the entry points through these types.
static_assert(std::is_same_v<halvex::ShowErrorTipFunction, decltype(&HalvexLauncherShowErrorTip)>);
static_assert(std::is_same_v<halvex::RaiseWindowFunction, decltype(&HalvexLauncherRaiseWindow)>);
