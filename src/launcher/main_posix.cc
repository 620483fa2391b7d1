// The launcher's entry arrives with its own work; until then the program only keeps its
// single running copy and reports that it cannot start the client yet.

#include <cstdio>

#include "common/posix_util.h"
#include "duilib/bring_to_front.h"
#include "single_instance/instance_guard.h"

int main() {
  // A reader of our output that went away must not end us; the programs we start get the
  // default back.
  halvex::IgnoreBrokenPipeSignal();
  if (!halvex::TakeGuardOrHandOver(
          halvex::kLauncherGuardNames,
          [](halvex::GuardWindow window) { DuiLib::BringWindowToFront(window); }))
    return 0;
  std::fputs("HalvexLauncher: starting the client is not available in this build\n", stderr);
  return 0;
}
