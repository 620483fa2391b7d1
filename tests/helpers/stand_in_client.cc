// A stand-in for the client and the launcher in end-to-end tests and the demo. Copied into an
// installation as Halvex / HalvexLauncher (.exe on Windows), it appends "<own file name>
// started <pid>" to "started.log" in its own folder and then stays alive until it is killed
// (ten minutes at most), as the real client would.

#include <string>

#include "common/paths.h"
#include "common/platform.h"
#include "common/strings.h"
#include "support/test_support.h"

int main() {
  std::u16string exe = halvex::GetModulePath();
  std::u16string log = halvex::GetFolderPart(exe) + halvex::kPathSeparator + u"started.log";
  halvex::test::AppendFileBytes(log, halvex::WideToUtf8(halvex::GetFileNamePart(exe)) +
                                         " started " +
                                         std::to_string(halvex::test::OwnPid()) + "\n");
  halvex::test::SleepMs(600 * 1000);
  return 0;
}
