#include <windows.h>

#include <objbase.h>
#include <stdlib.h>

#include <cstdio>

#include "common/win_util.h"
#include "updater/release_keys.h"
#include "updater/updater_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int) {
  // Before anything can load a library by name (the shell, COM, GDI+, the TLS provider load
  // more on demand): the updater may run elevated.
  halvex::RestrictLibrarySearch();
  // The descriptor itself is read later from the whole process command line.
  bool has_arguments = command_line != nullptr && command_line[0] != L'\0';
  if (!has_arguments)
    return 0;
  // Shell starts may be delegated to shell extensions, which expect COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  int code = halvex::RunUpdater(instance, has_arguments, halvex::kReleaseKeys);
  // A worker thread may still run; it ends with the process, without static destructors
  // pulling objects out from under it. Console lines written so far reach their reader first.
  std::fflush(stdout);
  _exit(code);
}
