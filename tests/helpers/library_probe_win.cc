// `library_probe [restrict]`: loads halvex_planted.dll by its bare name, as a system library
// loads a helper of its own on a program's behalf, after the programs' library set-up when
// "restrict" is given. The test plants that library beside the probe (and in its current
// folder). Exit code: 0 the library was not loaded, 1 it was, 2 the set-up did not reach
// "system folder only".

#include <windows.h>

#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/win_util.h"

int main() {
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (args.size() > 1 && args[1] == u"restrict" &&
      halvex::RestrictLibrarySearch() != halvex::LibrarySearch::kSystemFolderOnly)
    return 2;
  return LoadLibraryW(L"halvex_planted.dll") != nullptr ? 1 : 0;
}
