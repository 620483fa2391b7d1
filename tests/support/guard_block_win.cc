#include <windows.h>

#include "common/win_util.h"
#include "support/guard_block.h"

namespace halvex {
namespace test {

bool ReadGuardBlock(const InstanceGuardNames& names, std::string& bytes) {
  ScopedHandle memory(OpenFileMappingW(FILE_MAP_READ, FALSE, AsWide(names.memory)));
  if (!memory.IsValid())
    return false;
  void* view = MapViewOfFile(memory.Get(), FILE_MAP_READ, 0, 0, kGuardBlockSize);
  if (view == nullptr)
    return false;
  bytes.assign(static_cast<const char*>(view), kGuardBlockSize);
  UnmapViewOfFile(view);
  return true;
}

ScopedGuardFolder::ScopedGuardFolder() = default;
ScopedGuardFolder::~ScopedGuardFolder() = default;

uint32_t OwnPid() {
  return GetCurrentProcessId();
}

}  // namespace test
}  // namespace halvex
