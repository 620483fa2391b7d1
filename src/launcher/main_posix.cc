#include <cstdio>

#include "common/posix_util.h"
#include "launcher/launcher.h"

int main() {
  // A reader of our output that went away must not end us; the programs we start get the
  // default back.
  halvex::IgnoreBrokenPipeSignal();
  return halvex::RunLauncher(nullptr);
}
