#include <windows.h>

#include <memory>

#include "common/win_util.h"
#include "support/guard_block.h"

namespace halvex {
namespace test {

namespace {
struct ViewUnmapper {
  void operator()(void* view) const { UnmapViewOfFile(view); }
};
}  // namespace

bool ReadGuardBlock(const InstanceGuardNames& names, std::string& bytes) {
  ScopedHandle memory(OpenFileMappingW(FILE_MAP_READ, FALSE, AsWide(names.memory)));
  if (!memory.IsValid())
    return false;
  std::unique_ptr<void, ViewUnmapper> view(
      MapViewOfFile(memory.Get(), FILE_MAP_READ, 0, 0, kGuardBlockSize));
  if (view == nullptr)
    return false;
  bytes.assign(static_cast<const char*>(view.get()), kGuardBlockSize);
  return true;
}

ScopedGuardFolder::ScopedGuardFolder() = default;
ScopedGuardFolder::~ScopedGuardFolder() = default;

}  // namespace test
}  // namespace halvex
