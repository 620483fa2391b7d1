// The marker's mode on Linux: it names what an update wrote into the installation and lies
// beside the backup, so it is readable by its owner alone, whatever the umask.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/strings.h"
#include "release/update_marker.h"
#include "support/test_support.h"

namespace halvex {
namespace {

TEST(UpdateMarkerPosixTest, IsOwnerOnlyWhateverTheUmask) {
  test::ScopedTempDir dir;
  for (mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    // A stale marker of wider mode is replaced by one of the right mode.
    ASSERT_TRUE(test::WriteFileBytes(UpdateMarkerPathFor(dir.path()), "stale"));
    chmod(WideToUtf8(UpdateMarkerPathFor(dir.path())).c_str(), 0666);
    const mode_t old_mask = umask(mask);
    UpdateMarker marker;
    const bool begun = marker.Begin(dir.path(), UpdateDescriptor());
    umask(old_mask);
    ASSERT_TRUE(begun);
    struct stat st;
    ASSERT_EQ(stat(WideToUtf8(UpdateMarkerPathFor(dir.path())).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    marker.Finish();
  }
}

}  // namespace
}  // namespace halvex
