/*
 * Reads the kernel release from uname and compares its first two numbers with the oldest supported
 * kernel: the majors first, then the minors when the majors are equal.
 */
#include <sys/utsname.h>

#include "launcher/system_version.h"

namespace halvex {

namespace {

constexpr SystemVersion kOldestKernel = {3, 2};

}  // namespace

bool ReadSystemVersion(SystemVersion& version) {
  struct utsname names;
  if (uname(&names) != 0)
    return false;
  return ParseKernelRelease(names.release, version);
}

bool IsSupportedVersion(const SystemVersion& version) {
  if (version.major != kOldestKernel.major)
    return version.major > kOldestKernel.major;
  return version.minor >= kOldestKernel.minor;
}

}  // namespace halvex
