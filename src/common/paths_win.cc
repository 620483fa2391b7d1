#include "common/paths.h"

#include "common/strings.h"
#include "common/win_util.h"

namespace halvex {

std::u16string GetModulePath() {
  wchar_t buffer[kMaxPathUnits + 1] = {};
  DWORD n = GetModuleFileNameW(nullptr, buffer, kMaxPathUnits + 1);
  // A return of the full buffer size means the path was cut off.
  if (n == 0 || n > kMaxPathUnits)
    return std::u16string();
  return FromWide(buffer);
}

std::u16string GetTempFolder() {
  wchar_t buffer[kMaxPathUnits + 1] = {};
  DWORD n = GetTempPathW(kMaxPathUnits + 1, buffer);
  // Past the buffer the call only reports the length it would need.
  if (n == 0 || n > kMaxPathUnits)
    return std::u16string();
  return FromWide(buffer);
}

}  // namespace halvex
