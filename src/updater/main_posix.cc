#include <unistd.h>

#include <cstdio>

#include "updater/updater_app.h"

int main(int argc, char**) {
  int code = halvex::RunUpdater(argc > 1);
  // A worker thread may still run; it ends with the process, without static destructors
  // pulling libraries out from under it.
  std::fflush(stdout);
  _exit(code);
}
