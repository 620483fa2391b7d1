// A stand-in program for process tests: `test_child <record> [args...]` writes its process id
// and the arguments after <record> into <record>, then stays alive until it is killed (or ten
// minutes pass, so a failed test never leaves it behind for long).

#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/strings.h"
#include "helpers/record_args.h"
#include "support/test_support.h"

int main() {
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (args.size() < 2)
    return 2;
  std::vector<std::u16string> lines = {
      halvex::Utf8ToWide(std::to_string(halvex::test::OwnPid()))};
  lines.insert(lines.end(), args.begin() + 2, args.end());
  halvex::test::WriteRecord(args[1], lines);
  halvex::test::SleepMs(600 * 1000);
  return 0;
}
