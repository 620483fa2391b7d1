#include <cstdio>

#include "common/posix_util.h"
#include "launcher/launcher.h"

int main() {
  // A reader of our output that went away must not end us; the programs we start get the
  // default back.
  halvex::IgnoreBrokenPipeSignal();
  return halvex::RunLauncher(nullptr);
}

// Pango, Cairo and fontconfig keep their font caches for the whole life of the process and
// never give them back; a leak checker (the sanitizer build) is told so, and only so.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\n"
         "leak:libglib-2.0.so\nleak:libgobject-2.0.so\n";
}
