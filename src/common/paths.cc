#include "common/paths.h"

#include "common/strings.h"

namespace halvex {

std::u16string GetModuleFolder() {
  return GetFolderPart(GetModulePath());
}

}  // namespace halvex
