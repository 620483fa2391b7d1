#include <windows.h>

#include <objbase.h>

#include "common/win_util.h"
#include "launcher/launcher.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  // Before anything can load a library by name (the shell, COM, GDI+ load more on demand).
  halvex::RestrictLibrarySearch();
  // Shell starts may be delegated to shell extensions, which expect COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  return halvex::RunLauncher(instance);
}
