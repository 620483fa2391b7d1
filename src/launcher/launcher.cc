#include "launcher/launcher.h"

#include <string>

#include "common/paths.h"
#include "common/platform.h"
#include "common/process_util.h"
#include "launcher/error_tip.h"
#include "launcher/system_version.h"
#include "release/update_marker.h"
#include "single_instance/instance_guard.h"

namespace halvex {

namespace {

void RaiseFirst(GuardWindow window) {
  RaiseFirstLauncher(window);
}

}  // namespace

int StartClient(void* instance) {
  std::u16string folder = GetModuleFolder();
  if (HasInterruptedUpdate(folder)) {
    // An update was cut off in the middle of its extraction: the client in this folder may be
    // half old, half new. The updater puts the backup back and then starts the client itself.
    std::u16string updater = folder + kPathSeparator + u"HalvexUpdater" + kExeSuffix;
    if (RunProgram(updater, u"rollback"))
      return 1;
    return ShowErrorTip(instance, ErrorTipMode::kStartFailed);
  }
  std::u16string client = folder + kPathSeparator + u"Halvex" + kExeSuffix;
  if (RunProgram(client, u""))
    return 1;
  return ShowErrorTip(instance, ErrorTipMode::kStartFailed);
}

int RunLauncher(void* instance) {
  if (!TakeGuardOrHandOver(kLauncherGuardNames, &RaiseFirst))
    return 0;
  if (!IsSupportedSystem())
    return ShowErrorTip(instance, ErrorTipMode::kUnsupportedSystem);
  return StartClient(instance);
}

}  // namespace halvex
