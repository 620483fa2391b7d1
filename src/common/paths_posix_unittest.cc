#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

// The folder an elevated updater keeps the package in is taken only when it is a real folder
// of the effective user that nobody else may write; anything else is refused rather than
// repaired, since whatever others could put there before would stay.
TEST(OwnerOnlyFolderTest, RefusesLinksForeignOwnersAndFoldersOthersMayWrite) {
  test::ScopedTempDir dir;
  const std::string base = WideToUtf8(dir.path());
  const std::string target = base + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // nothing made: the call creates it
    bool taken;
    bool needs_root;
  } const cases[] = {
      {"missing: made 0700", nullptr, true, false},
      {"ours, 0700", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, true,
       false},
      {"ours, 0755: others may look but not write",
       [](const std::string& p) {
         ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
         ASSERT_EQ(chmod(p.c_str(), 0755), 0);
       },
       true, false},
      {"a link to our folder",
       [&](const std::string& p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }, false,
       false},
      {"world-writable",
       [](const std::string& p) {
         ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
         ASSERT_EQ(chmod(p.c_str(), 01777), 0);
       },
       false, false},
      {"group-writable",
       [](const std::string& p) {
         ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
         ASSERT_EQ(chmod(p.c_str(), 0770), 0);
       },
       false, false},
      {"a file",
       [](const std::string& p) { ASSERT_TRUE(test::WriteFileBytes(Utf8ToWide(p), "x")); },
       false, false},
      {"another user's",
       [](const std::string& p) {
         ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
       },
       false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0)
      continue;  // only root can hand a folder to another user
    const std::string path = base + "/case" + std::to_string(n++);
    if (c.make)
      c.make(path);
    EXPECT_EQ(EnsureOwnerOnlyFolder(path), c.taken ? path : "");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (c.taken) {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 022, 0u);
    }
  }
}

TEST(OwnerOnlyFolderTest, TheElevatedUpdaterKeepsThePackageOutOfTheUsersTemporaryFolder) {
  ScopedEnv env("TMPDIR", "/tmp");
  if (!IsElevated()) {
    EXPECT_EQ(GetPackageFolder(), GetTempFolder());
    return;
  }
  EXPECT_EQ(GetPackageFolder(), u"/var/tmp/halvex-0/");
  struct stat st;
  ASSERT_EQ(lstat("/var/tmp/halvex-0", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
}  // namespace halvex
