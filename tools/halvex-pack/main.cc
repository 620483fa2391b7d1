// halvex-pack: the release tool. See RunReleaseTool for what it does.

#include <string>
#include <vector>

#include "common/command_line.h"
#include "halvex-pack/release_pack.h"

int main() {
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (!args.empty())
    args.erase(args.begin());
  return halvex::RunReleaseTool(args);
}
