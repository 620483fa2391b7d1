#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "common/win_util.h"
#include "elevate/elevate.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR command_line, int) {
  // Before anything can load a library: the elevator may be started from a folder the user's
  // downloads share.
  halvex::RestrictLibrarySearch();
  // The runtime hands over the text after the program name, blanks already skipped.
  if (command_line == nullptr || command_line[0] == L'\0')
    return 0;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command_line, &count);
  if (argv == nullptr)
    return 0;
  std::vector<std::u16string> args;
  for (int i = 0; i < count; ++i)
    args.push_back(halvex::FromWide(argv[i]));
  LocalFree(argv);
  // Shell starts may be delegated to shell extensions, which expect COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  return halvex::RunElevator(args);
}
