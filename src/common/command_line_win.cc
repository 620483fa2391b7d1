#include "common/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include "common/win_util.h"

namespace halvex {

std::vector<std::u16string> GetProcessArguments() {
  std::vector<std::u16string> args;
  const wchar_t* command_line = GetCommandLineW();
  if (command_line == nullptr || command_line[0] == L'\0')
    return args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command_line, &count);
  if (argv == nullptr)
    return args;
  for (int i = 0; i < count; ++i)
    args.push_back(FromWide(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace halvex
