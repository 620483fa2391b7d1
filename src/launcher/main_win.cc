// The launcher's entry arrives with its own work; until then the program only keeps its
// single running copy.

#include <windows.h>

#include "updater/instance_guard.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (!halvex::TakeGuardOrHandOver(halvex::kLauncherGuardNames))
    return 0;
  return 0;
}
