#pragma once

// The launcher's check of the operating system: which version runs, and whether the client
// supports it. Main thread only.

#include <cstdint>
#include <string>

namespace halvex {

struct SystemVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
};

// The running system's version: Windows' own numbers (GetVersionExW), or on Linux the
// kernel's from uname. False when it cannot be read.
bool ReadSystemVersion(SystemVersion& version);

// Windows: Vista (6.0) and later; every 5.x (XP among them) and older are refused.
// Linux: kernel 3.2 and later. That is the oldest kernel the C library we build against
// (Debian 12's glibc 2.36) runs on at all, and every newer call the programs make (pidfd,
// renameat2's RENAME_NOREPLACE, statx) falls back to an older one when the kernel lacks it.
bool IsSupportedVersion(const SystemVersion& version);

// A kernel release as uname gives it ("6.1.0-13-amd64", "2.6.32"): its first two numbers.
// False when it does not start with "<digits>.<digits>".
bool ParseKernelRelease(const std::string& release, SystemVersion& version);

// Reads the version, writes "major: %d,minor: %d" to standard output and answers whether the
// client may start here. A version that cannot be read counts as supported, with no line.
bool IsSupportedSystem();

}  // namespace halvex
