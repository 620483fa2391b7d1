#include "release/installed_release.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/file_util.h"
#include "support/test_support.h"

namespace halvex {
namespace {

TEST(InstalledReleaseTest, WritesReplacesAndReadsTheId) {
  test::ScopedTempDir dir;
  EXPECT_EQ(ReadInstalledRelease(dir.path()), std::nullopt);
  UpdateDescriptor release;
  release.version = u"2.0";
  for (int32_t id : {7, -3, INT32_MAX, INT32_MIN, 6}) {
    SCOPED_TRACE(id);
    release.id = id;
    ASSERT_TRUE(WriteInstalledRelease(dir.path(), release));
    EXPECT_EQ(ReadInstalledRelease(dir.path()), id);
  }
  // Nothing is left beside the record.
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(dir.path(), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, kInstalledReleaseName);
}

// A record that cannot be read refuses nothing: the reader says there is none.
TEST(InstalledReleaseTest, AnythingButARecordReadsAsNone) {
  const std::string cases[] = {
      "",
      "halvex installed release 1\n",
      "halvex installed release 1\nid: 7",  // cut off before its line ended
      "halvex installed release 1\nid: \n",
      "halvex installed release 1\nid: 7x\n",
      "halvex installed release 1\nid: +7\n",
      "halvex installed release 1\nid: 2147483648\n",
      "halvex installed release 1\nid: -2147483649\n",
      "halvex installed release 1\nid: 99999999999999999999\n",
      "halvex installed release 2\nid: 7\n",
      "id: 7\n",
      "halvex installed release 1\nid: 7\n" + std::string(5000, 'x'),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    test::ScopedTempDir dir;
    ASSERT_TRUE(test::WriteFileBytes(InstalledReleasePathFor(dir.path()), text));
    EXPECT_EQ(ReadInstalledRelease(dir.path()), std::nullopt);
  }
  // A folder in its place is no record either, and is not replaced by one.
  test::ScopedTempDir dir;
  ASSERT_TRUE(CreateFolder(InstalledReleasePathFor(dir.path())));
  EXPECT_EQ(ReadInstalledRelease(dir.path()), std::nullopt);
  UpdateDescriptor release;
  release.id = 3;
  EXPECT_FALSE(WriteInstalledRelease(dir.path(), release));
  EXPECT_FALSE(FileExists(InstalledReleasePathFor(dir.path()) + u".new"));
}

}  // namespace
}  // namespace halvex
