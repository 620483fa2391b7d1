#include <string>
#include <vector>

#include "common/strings.h"
#include "elevate/elevate.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(halvex::Utf8ToWide(argv[i]));
  return halvex::RunElevator(args);
}
