#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/strings.h"
#include "support/guard_block.h"
#include "support/test_support.h"

namespace halvex {
namespace test {

bool ReadGuardBlock(const InstanceGuardNames& names, std::string& bytes) {
  const char* folder = getenv("XDG_RUNTIME_DIR");
  if (folder == nullptr)
    return false;
  return ReadFileBytes(Utf8ToWide(folder) + u"/" + names.memory, bytes);
}

ScopedGuardFolder::ScopedGuardFolder() {
  const char* old = getenv("XDG_RUNTIME_DIR");
  had_old_ = old != nullptr;
  if (had_old_)
    old_ = old;
  char pattern[] = "/tmp/halvex-guard-XXXXXX";
  if (mkdtemp(pattern) != nullptr) {
    folder_ = Utf8ToWide(pattern);
    setenv("XDG_RUNTIME_DIR", pattern, 1);
  }
}

ScopedGuardFolder::~ScopedGuardFolder() {
  if (had_old_)
    setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  if (!folder_.empty())
    RemoveTree(folder_);
}

uint32_t OwnPid() {
  return static_cast<uint32_t>(getpid());
}

}  // namespace test
}  // namespace halvex
