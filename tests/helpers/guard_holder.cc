// `guard_holder <mutex> <memory> <window> <state> <ready-file>`: takes the instance guard
// under the given names, publishes the window and state, writes <ready-file> and stays alive
// until killed. Exits 3 at once when another process holds the guard, 4 when publishing fails.

#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/strings.h"
#include "helpers/record_args.h"
#include "support/test_support.h"
#include "single_instance/instance_guard.h"

int main() {
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (args.size() < 6)
    return 2;
  halvex::InstanceGuardNames names = {args[1].c_str(), args[2].c_str()};
  if (!halvex::AcquireInstanceGuard(names))
    return 3;
  uintptr_t window = static_cast<uintptr_t>(
      std::strtoul(halvex::WideToUtf8(args[3]).c_str(), nullptr, 0));
  int32_t state = std::atoi(halvex::WideToUtf8(args[4]).c_str());
  if (!halvex::PublishWindow(names, window, state))
    return 4;
  halvex::test::WriteRecord(args[5], {u"ready"});
  halvex::test::SleepMs(600 * 1000);
  return 0;
}
