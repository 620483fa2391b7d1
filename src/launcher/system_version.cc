#include "launcher/system_version.h"

#include <cstdio>

namespace halvex {

bool ParseKernelRelease(const std::string& release, SystemVersion& version) {
  size_t at = 0;
  auto number = [&](uint32_t& out) {
    size_t start = at;
    uint64_t value = 0;
    while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
      value = value * 10 + static_cast<uint32_t>(release[at] - '0');
      if (value > 0xFFFFFFFFu)
        return false;
      ++at;
    }
    out = static_cast<uint32_t>(value);
    return at > start;
  };
  SystemVersion parsed;
  if (!number(parsed.major) || at >= release.size() || release[at] != '.')
    return false;
  ++at;
  if (!number(parsed.minor))
    return false;
  version = parsed;
  return true;
}

bool IsSupportedSystem() {
  SystemVersion version;
  if (!ReadSystemVersion(version))
    return true;
  // A windowed program's output is seen only when it is redirected; flushed at once, since the
  // launcher may then wait for a long time in its error window.
  std::printf("major: %d,minor: %d", static_cast<int>(version.major),
              static_cast<int>(version.minor));
  std::fflush(stdout);
  return IsSupportedVersion(version);
}

}  // namespace halvex
