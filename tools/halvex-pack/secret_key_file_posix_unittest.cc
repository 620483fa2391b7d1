#include "halvex-pack/secret_key_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/strings.h"
#include "support/test_support.h"

namespace halvex {
namespace {

// The mode of |path| (without following a link), or -1.
int ModeOf(const std::u16string& path) {
  struct stat st;
  if (lstat(WideToUtf8(path).c_str(), &st) != 0)
    return -1;
  return st.st_mode & 07777;
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// The key is 0600 whatever the umask, also when it replaces a file that others could read, and
// a link planted at its name is not written through.
TEST(SecretKeyFilePosixTest, OwnerOnlyWhateverWasThere) {
  test::ScopedTempDir dir;
  ReleaseSecretKey secret;
  secret.fill(3);
  std::string error;
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    ScopedUmask scoped(mask);
    std::u16string key = dir.Child(u"k" + Utf8ToWide(std::to_string(mask)));
    ASSERT_TRUE(WriteSecretKeyFile(key, secret, false, error)) << error;
    EXPECT_EQ(ModeOf(key), 0600);
  }

  ScopedUmask scoped(0);
  std::u16string readable = dir.Child(u"readable.key");
  ASSERT_TRUE(test::WriteFileBytes(readable, "old"));
  ASSERT_EQ(chmod(WideToUtf8(readable).c_str(), 0644), 0);
  EXPECT_FALSE(WriteSecretKeyFile(readable, secret, false, error));
  EXPECT_EQ(ModeOf(readable), 0644);
  ASSERT_TRUE(WriteSecretKeyFile(readable, secret, true, error)) << error;
  EXPECT_EQ(ModeOf(readable), 0600);

  std::u16string target = dir.Child(u"target");
  ASSERT_TRUE(test::WriteFileBytes(target, "someone else's"));
  std::u16string link = dir.Child(u"link.key");
  ASSERT_EQ(symlink(WideToUtf8(target).c_str(), WideToUtf8(link).c_str()), 0);
  EXPECT_FALSE(WriteSecretKeyFile(link, secret, false, error));
  std::string bytes;
  ASSERT_TRUE(test::ReadFileBytes(target, bytes));
  EXPECT_EQ(bytes, "someone else's");
  // Replaced, the link itself goes; what it pointed at stays as it was.
  ASSERT_TRUE(WriteSecretKeyFile(link, secret, true, error)) << error;
  EXPECT_EQ(ModeOf(link), 0600);
  ASSERT_TRUE(test::ReadFileBytes(target, bytes));
  EXPECT_EQ(bytes, "someone else's");
}

}  // namespace
}  // namespace halvex
