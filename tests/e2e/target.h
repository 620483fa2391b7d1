#pragma once

// End-to-end tests run the shipped programs of one build: the native build directly, or the
// win32 build under Wine. A Target hides which, so one table of cases serves both.

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace halvex {
namespace e2e {

struct Target {
  std::string name;       // "native" or "win32"
  std::string bin_dir;    // folder of the shipped programs
  std::string tests_dir;  // folder of the test helper programs
  bool wine = false;

  std::string Exe(const std::string& stem) const { return wine ? stem + ".exe" : stem; }
  // How the target's programs spell a path of this machine.
  std::string PathFor(const std::string& path) const;
};

inline void PrintTo(const Target& target, std::ostream* os) {
  *os << target.name;
}

// The native build always; the win32 build when HALVEX_WIN32_BUILD_DIR names one.
std::vector<Target> AvailableTargets();

struct RunOptions {
  std::map<std::string, std::string> env;  // added to the environment
  bool as_nobody = false;                  // native only: run as user 65534
  std::string read_only_dir;               // mount this folder read-only for the run
  // The run ends only when everything the program started has ended too (under Wine: the
  // processes it created; the Wine session itself must already be running).
  bool await_descendants = false;
  int timeout_ms = 60000;
  std::string* output = nullptr;           // receives standard output when set
};

// A program started by Spawn and not yet waited for; killed if it is dropped still running.
struct Running {
  test::Child child;
  std::string out_path;
  std::string* output = nullptr;

  bool started() const { return child.pid != 0; }
};

// Starts |program| (a path on this machine) with |args|; not started() when it could not.
Running Spawn(const Target& target, const std::string& program,
              const std::vector<std::string>& args, const RunOptions& options = {});

// Waits up to |timeout_ms| for it to end and collects its output. Its exit code (128 + the
// signal when a signal ended it), or -1 when it never ran or the time ran out (it is killed
// then).
int Wait(Running& running, int timeout_ms);

// Spawn and Wait in one.
int RunProgram(const Target& target, const std::string& program,
               const std::vector<std::string>& args, const RunOptions& options = {});

// Where the target's programs put temporary files (GetTempPathW's folder under Wine), given
// the TMPDIR a native run is started with.
std::string TargetTempDir(const Target& target, const std::string& native_tmpdir);

// Copies the skin beside a build's programs (|bin_dir|/skin: its xml and image folders) into
// |folder|/skin, where a copy of a windowed program looks for it. False when that fails.
bool CopySkin(const std::string& bin_dir, const std::string& folder);

// Ends every process the target started that is still running: under Wine, the whole Wine
// session (the next run starts a new one).
void EndTargetProcesses(const Target& target);

}  // namespace e2e
}  // namespace halvex
