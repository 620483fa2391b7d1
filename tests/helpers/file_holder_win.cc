// `file_holder <file> <hold-ms> <holding-record> <released-record>`: opens <file> without any
// sharing (as an antivirus scanner or an indexer may), writes <holding-record>, keeps it open
// for <hold-ms> milliseconds (-1: until killed, at most ten minutes), writes "intact" into
// <released-record> (nobody can replace a file held this way) and lets go.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/strings.h"
#include "helpers/record_args.h"
#include "support/test_support.h"

int main() {
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (args.size() < 5)
    return 2;
  const int hold_ms = std::atoi(halvex::WideToUtf8(args[2]).c_str());
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(args[1].c_str()), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 3;
  halvex::test::WriteRecord(args[3], {u"holding"});
  halvex::test::SleepMs(hold_ms < 0 ? 600 * 1000 : hold_ms);
  halvex::test::WriteRecord(args[4], {u"intact"});
  CloseHandle(file);
  return 0;
}
