// `arg_recorder [args...]`: writes its arguments, one per line, to the file named by the
// environment variable HALVEX_RECORD_FILE and ends. Tests use it as the program that another
// program under test starts.

#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/strings.h"
#include "helpers/record_args.h"

int main() {
  const char* record = std::getenv("HALVEX_RECORD_FILE");
  if (record == nullptr || record[0] == '\0')
    return 2;
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  std::vector<std::u16string> lines(args.begin() + (args.empty() ? 0 : 1), args.end());
  halvex::test::WriteRecord(halvex::Utf8ToWide(record), lines);
  return 0;
}
