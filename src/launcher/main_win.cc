// The launcher's entry arrives with its own work; until then the program only keeps its
// single running copy.

#include <windows.h>

#include "duilib/bring_to_front.h"
#include "single_instance/instance_guard.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (!halvex::TakeGuardOrHandOver(
          halvex::kLauncherGuardNames,
          [](halvex::GuardWindow window) { DuiLib::BringWindowToFront(window); }))
    return 0;
  return 0;
}
