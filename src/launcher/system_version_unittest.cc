// The launcher's system check: reading a kernel release, and the line between supported and
// refused systems on each target.

#include "launcher/system_version.h"

#include <gtest/gtest.h>

#include <string>

namespace halvex {
namespace {

TEST(SystemVersionTest, KernelReleaseGivesItsFirstTwoNumbers) {
  struct Case {
    const char* release;
    bool ok;
    uint32_t major;
    uint32_t minor;
  };
  const Case cases[] = {
      {"6.1.0-13-amd64", true, 6, 1},
      {"2.6.32", true, 2, 6},
      {"3.2", true, 3, 2},
      {"5.15.0-1051-azure+", true, 5, 15},
      {"4.19.0_rc7", true, 4, 19},
      {"10.0", true, 10, 0},
      {"4294967295.1", true, 4294967295u, 1},
      {"4294967296.1", false, 0, 0},  // does not fit: not a version we could compare
      {"6", false, 0, 0},
      {"6.", false, 0, 0},
      {".6", false, 0, 0},
      {"v6.1", false, 0, 0},
      {"", false, 0, 0},
      {"6-1", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    SystemVersion version{99, 99};
    EXPECT_EQ(ParseKernelRelease(c.release, version), c.ok);
    if (c.ok) {
      EXPECT_EQ(version.major, c.major);
      EXPECT_EQ(version.minor, c.minor);
    } else {
      EXPECT_EQ(version.major, 99u);  // untouched
    }
  }
}

TEST(SystemVersionTest, SupportedFromTheTargetsOldestSystem) {
  struct Case {
    SystemVersion version;
    bool supported;
  };
#ifdef _WIN32
  // Vista is 6.0; XP 5.1, XP x64 and Server 2003 5.2, 2000 5.0.
  const Case cases[] = {{{5, 0}, false},  {{5, 1}, false}, {{5, 2}, false},
                        {{5, 99}, false}, {{6, 0}, true},  {{6, 1}, true},
                        {{6, 2}, true},   {{10, 0}, true}, {{4, 10}, false}};
#else
  // The oldest kernel the build runs on is 3.2.
  const Case cases[] = {{{2, 6}, false}, {{3, 0}, false}, {{3, 1}, false}, {{3, 2}, true},
                        {{3, 19}, true}, {{4, 0}, true},  {{6, 1}, true},  {{1, 99}, false}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor));
    EXPECT_EQ(IsSupportedVersion(c.version), c.supported);
  }
}

TEST(SystemVersionTest, TheRunningSystemIsReadAndSupported) {
  SystemVersion version;
  ASSERT_TRUE(ReadSystemVersion(version));
  EXPECT_TRUE(IsSupportedVersion(version)) << version.major << "." << version.minor;
}

}  // namespace
}  // namespace halvex
