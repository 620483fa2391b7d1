#pragma once

// Test access to the instance guard's shared block from outside the holder process.

#include <cstdint>
#include <optional>
#include <string>

#include "single_instance/instance_guard.h"
#include "support/test_support.h"

namespace halvex {
namespace test {

// The raw bytes of the block a holder created under |names|.
bool ReadGuardBlock(const InstanceGuardNames& names, std::string& bytes);

// Linux: points XDG_RUNTIME_DIR at a private folder of the test for its lifetime, so tests
// and the holders they start never touch the user's real runtime folder. Windows: nothing.
class ScopedGuardFolder {
 public:
  ScopedGuardFolder();
  ~ScopedGuardFolder();
  ScopedGuardFolder(const ScopedGuardFolder&) = delete;
  ScopedGuardFolder& operator=(const ScopedGuardFolder&) = delete;

 private:
  std::optional<ScopedTempDir> folder_;
  std::optional<ScopedEnv> env_;  // declared last: restored before the folder goes
};

}  // namespace test
}  // namespace halvex
