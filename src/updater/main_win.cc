// The updater's entry until the update flow arrives: it applies the start-up rules that do
// not need the flow (no argument ends at once, a second copy hands over) and prints what its
// command line asks for.

#include <windows.h>

#include <cwchar>

#include "common/strings.h"
#include "common/win_util.h"
#include "updater/instance_guard.h"
#include "updater/update_descriptor.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR command_line, int) {
  if (command_line == nullptr || command_line[0] == L'\0')
    return 0;
  if (!halvex::TakeGuardOrHandOver(halvex::kUpdaterGuardNames))
    return 1;
  halvex::UpdateRequest request;
  // Standard output is in text mode: "\n" reaches it as "\r\n".
  if (!halvex::ParseCommandLine(request)) {
    wprintf(L"command line: unusable\n");
    return 1;
  }
  wprintf(L"mode: %ls\nget: %ls\npackage: %ls\nbackup: %ls\n",
          request.rollback_mode ? L"rollback" : L"update",
          halvex::AsWide(halvex::EncodeUrlFileName(request.descriptor.file_url)),
          halvex::AsWide(request.package_path),
          halvex::AsWide(request.backup_path));
  return 1;
}
