// A stand-in for the client and the launcher in end-to-end tests and the demo. Copied into an
// installation as Halvex / HalvexLauncher (.exe on Windows), it appends "<own file name>
// started <pid>" to "started.log" in its own folder and then stays alive until it is killed
// (ten minutes at most), as the real client would.

#include <cstdio>
#include <string>

#include "common/file_util.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/strings.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
static unsigned long OwnPid() { return GetCurrentProcessId(); }
#else
#include <unistd.h>
static unsigned long OwnPid() { return static_cast<unsigned long>(getpid()); }
#endif

int main() {
  std::u16string exe = halvex::GetModulePath();
  std::u16string log = halvex::GetFolderPart(exe) + halvex::kPathSeparator + u"started.log";
  halvex::File file = halvex::OpenFile(log, halvex::FileMode::kAppend);
  if (file.IsValid()) {
    std::string line = halvex::WideToUtf8(halvex::GetFileNamePart(exe)) + " started " +
                       std::to_string(OwnPid()) + "\n";
    file.Write(line.data(), line.size());
  }
  halvex::test::SleepMs(600 * 1000);
  return 0;
}
