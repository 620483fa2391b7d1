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


bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  // Systems before Vista know no elevation: the call fails and nothing is elevated.
  bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation),
                                      &size) != FALSE &&
                  elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

std::u16string GetPackageFolder() {
  // Elevated, the installation folder: the elevator asks for the administrator's rights
  // exactly when the user cannot write there.
  return IsElevated() ? std::u16string() : GetTempFolder();
}

}  // namespace halvex
