#include <string>
#include <vector>

#include "common/posix_util.h"
#include "common/strings.h"
#include "elevate/elevate.h"

int main(int argc, char** argv) {
  // A reader of our output that went away must not end us; the program we start gets the
  // default back.
  halvex::IgnoreBrokenPipeSignal();
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(halvex::Utf8ToWide(argv[i]));
  return halvex::RunElevator(args);
}
