#include <windows.h>

#include "launcher/system_version.h"

namespace halvex {

bool ReadSystemVersion(SystemVersion& version) {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);  // 284: the extended structure
  // Without a compatibility section in the manifest, Windows 8.1 and later report 6.2 here;
  // that still passes, and only the distinction against 5.x matters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)))
    return false;
#pragma GCC diagnostic pop
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  return true;
}

bool IsSupportedVersion(const SystemVersion& version) {
  return version.major > 5;
}

}  // namespace halvex
