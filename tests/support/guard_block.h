#pragma once

// Test access to the instance guard's shared block from outside the holder process.

#include <cstdint>
#include <string>

#include "single_instance/instance_guard.h"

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

 private:
  std::string old_;
  bool had_old_ = false;
  std::u16string folder_;
};

uint32_t OwnPid();

}  // namespace test
}  // namespace halvex
