#include "elevate/elevate.h"

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "common/platform.h"
#include "support/test_support.h"

namespace halvex {
namespace {

TEST(WriteProbeTest, CreatesAndDeletesItsFileInAWritableFolder) {
  test::ScopedTempDir dir;
  EXPECT_TRUE(IsFolderWritable(dir.path(), 1234));
  EXPECT_FALSE(FileExists(dir.Child(u"Privilege-1234")));
}

TEST(WriteProbeTest, ALeftoverProbeIsDeletedAndDecidesByThatAlone) {
  test::ScopedTempDir dir;
  // After about 24.8 days of uptime the tick count reads as negative.
  std::u16string leftover = dir.Child(u"Privilege--5");
  ASSERT_TRUE(test::WriteFileBytes(leftover, "left over"));
  EXPECT_TRUE(IsFolderWritable(dir.path(), 0xFFFFFFFBu));
  EXPECT_FALSE(FileExists(leftover));
}

TEST(WriteProbeTest, AFolderThatCannotTakeTheFileIsNotWritable) {
  test::ScopedTempDir dir;
  EXPECT_FALSE(IsFolderWritable(dir.Child(u"missing"), 1));
  // A folder of the probe's name stands in the way and cannot be deleted as a file.
  ASSERT_TRUE(CreateFolder(dir.Child(u"Privilege-7")));
  EXPECT_FALSE(IsFolderWritable(dir.path(), 7));
  EXPECT_FALSE(IsFolderWritable(u"", 1));
}

}  // namespace
}  // namespace halvex
