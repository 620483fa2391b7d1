// The updater's entry until the update flow arrives: it applies the start-up rules that do
// not need the flow (no argument ends at once, a second copy hands over) and prints what its
// command line asks for.

#include <cstdio>

#include "common/command_line.h"
#include "common/strings.h"
#include "updater/instance_guard.h"
#include "updater/update_descriptor.h"

int main(int argc, char**) {
  if (argc < 2)
    return 0;
  if (!halvex::TakeGuardOrHandOver(halvex::kUpdaterGuardNames))
    return 1;
  halvex::UpdateRequest request;
  if (!halvex::ParseCommandLine(request)) {
    std::puts("command line: unusable");
    return 1;
  }
  std::printf("mode: %s\nget: %s\npackage: %s\nbackup: %s\n",
              request.rollback_mode ? "rollback" : "update",
              halvex::WideToUtf8(halvex::EncodeUrlFileName(request.descriptor.file_url)).c_str(),
              halvex::WideToUtf8(request.package_path).c_str(),
              halvex::WideToUtf8(request.backup_path).c_str());
  return 1;
}
