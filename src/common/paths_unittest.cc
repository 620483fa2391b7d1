/*
 * Checks the portable path helpers against the running test binary: the module path names an
 * existing file whose folder, with no trailing separator, is GetModuleFolder, and the temp folder
 * ends in a separator and fits kMaxPathUnits.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include "common/command_line.h"
#include "common/file_util.h"
#include "common/platform.h"
#include "common/strings.h"

namespace halvex {
namespace {

TEST(ModulePathTest, NamesTheRunningExecutableAndItsFolder) {
  std::u16string path = GetModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(FileExists(path));
  // kExeSuffix is empty on Linux, so there the expected name is the bare binary name.
  EXPECT_EQ(GetFileNamePart(path), std::u16string(u"halvex_common_unittests") + kExeSuffix);
  std::u16string folder = GetModuleFolder();
  EXPECT_EQ(folder, GetFolderPart(path));
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), u'/');
  EXPECT_NE(folder.back(), u'\\');
}

TEST(TempFolderTest, EndsWithASeparatorAndIsAFolder) {
  std::u16string temp = GetTempFolder();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(temp.back() == u'/' || temp.back() == u'\\');
  EXPECT_LE(temp.size(), kMaxPathUnits);
  // The substring drops only the trailing separator checked above, for example "/tmp/" becomes
  // "/tmp".
  EXPECT_TRUE(CreateFolder(temp.substr(0, temp.size() - 1)));
}

}  // namespace
}  // namespace halvex
