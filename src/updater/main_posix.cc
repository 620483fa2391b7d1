#include <unistd.h>

#include <cstdio>

#include "common/posix_util.h"
#include "updater/release_keys.h"
#include "updater/updater_app.h"

int main(int argc, char**) {
  // The client may read our output through a pipe and is ended during the update; a line
  // written after that must not end the updater halfway through.
  halvex::IgnoreBrokenPipeSignal();
  int code = halvex::RunUpdater(nullptr, argc > 1, halvex::kReleaseKeys);
  // A worker thread may still run; it ends with the process, without static destructors
  // pulling libraries out from under it.
  std::fflush(stdout);
  _exit(code);
}
