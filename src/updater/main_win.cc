#include <windows.h>

#include <objbase.h>

#include "updater/updater_app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR command_line, int) {
  // The descriptor itself is read later from the whole process command line.
  bool has_arguments = command_line != nullptr && command_line[0] != L'\0';
  // Shell starts may be delegated to shell extensions, which expect COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Returning ends the process and any worker thread with it.
  return halvex::RunUpdater(has_arguments);
}
