#include "elevate/elevate.h"

#include <cstdint>

#include "common/clock.h"
#include "common/command_line.h"
#include "common/file_util.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/process_util.h"
#include "common/strings.h"

namespace halvex {

bool IsFolderWritable(const std::u16string& folder, uint32_t tick) {
  // Without our own folder there is nothing to probe; asking for elevation is the start
  // that works either way.
  if (folder.empty())
    return false;
  // The tick count reads as negative after about 24.8 days of uptime; the name then holds a
  // minus sign, which is a valid file name.
  std::u16string probe = folder + kPathSeparator + u"Privilege-" +
                         Utf8ToWide(std::to_string(static_cast<int32_t>(tick)));
  if (!FileExists(probe) && !CreateEmptyFile(probe))
    return false;
  // A file that was already there is deleted all the same and decides by that alone.
  return RemoveFile(probe);
}

bool IsModuleFolderWritable() {
  uint32_t tick = TickCount32();
  return IsFolderWritable(GetModuleFolder(), tick);
}

int RunElevator(const std::vector<std::u16string>& args) {
  if (args.size() < 2)
    return 0;
  std::u16string file = args[args.size() - 2];
  if (file.empty())
    return 0;
  // The parameter string is one argument for the started program, whatever it holds (a
  // descriptor's text has blanks and quotes): quoted whole, it arrives as it left.
  std::u16string parameters = QuoteArgument(args.back());
  if (IsModuleFolderWritable())
    RunProgram(file, parameters);
  else
    RunProgramAsAdmin(file, parameters);
  return 0;
}

}  // namespace halvex
