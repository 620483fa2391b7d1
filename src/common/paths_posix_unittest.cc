#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/paths.h"
#include "common/posix_util.h"
#include "common/strings.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::ScopedEnv;

TEST(TempFolderPosixTest, TmpdirWinsAndGetsATrailingSlash) {
  ScopedEnv env("TMPDIR", "/var/tmp/some where");
  EXPECT_EQ(GetTempFolder(), u"/var/tmp/some where/");
  ScopedEnv long_env("TMPDIR", "/" + std::string(300, 'x'));
  EXPECT_EQ(GetTempFolder(), u"");  // too long to be used as the package folder
}

TEST(TempFolderPosixTest, WithoutTmpdirUsesTheUsersPrivateFolder) {
  ScopedEnv env("TMPDIR", std::nullopt);
  std::string expected = "/tmp/halvex-" + std::to_string(getuid()) + "/";
  EXPECT_EQ(GetTempFolder(), Utf8ToWide(expected));
  struct stat st;
  ASSERT_EQ(lstat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PrivateFolderTest, RefusesLinksForeignOwnersAndFiles) {
  test::ScopedTempDir dir;
  std::string base = WideToUtf8(dir.path());

  std::string fresh = base + "/fresh";
  EXPECT_EQ(EnsurePrivateFolder(fresh), fresh);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string loose = base + "/loose";
  ASSERT_EQ(mkdir(loose.c_str(), 0777), 0);
  ASSERT_EQ(chmod(loose.c_str(), 0777), 0);
  EXPECT_EQ(EnsurePrivateFolder(loose), loose);
  ASSERT_EQ(stat(loose.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Someone planted a link where the folder should be: never follow it.
  std::string link = base + "/link";
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  EXPECT_EQ(EnsurePrivateFolder(link), "");

  std::string file = base + "/file";
  ASSERT_TRUE(test::WriteFileBytes(Utf8ToWide(file), "x"));
  EXPECT_EQ(EnsurePrivateFolder(file), "");

  if (getuid() == 0) {
    // Only root can hand a folder to another user to show the owner check.
    std::string foreign = base + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(EnsurePrivateFolder(foreign), "");
  }
}

}  // namespace
}  // namespace halvex
