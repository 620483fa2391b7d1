#include "common/strings.h"
#include "support/guard_block.h"
#include "support/test_support.h"

namespace halvex {
namespace test {

bool ReadGuardBlock(const InstanceGuardNames& names, std::string& bytes) {
  std::optional<std::string> folder = GetEnv("XDG_RUNTIME_DIR");
  if (!folder)
    return false;
  return ReadFileBytes(Utf8ToWide(*folder) + u"/" + names.memory, bytes);
}

// The folder is made before the variable points at it and outlives it.
ScopedGuardFolder::ScopedGuardFolder() {
  folder_.emplace();
  if (!folder_->path().empty())
    env_.emplace("XDG_RUNTIME_DIR", WideToUtf8(folder_->path()));
}

ScopedGuardFolder::~ScopedGuardFolder() = default;

}  // namespace test
}  // namespace halvex
