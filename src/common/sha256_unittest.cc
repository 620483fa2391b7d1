#include "common/sha256.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace halvex {
namespace {

TEST(Sha256Test, KnownVectors) {
  struct Case {
    const char* name;
    std::string contents;
    const char* hex;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // A million bytes: many reads, the last one short.
      {"million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  test::ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string path = dir.Child(u"data.bin");
    ASSERT_TRUE(test::WriteFileBytes(path, c.contents));
    EXPECT_EQ(Sha256FileHex(path), c.hex);
  }
}

TEST(Sha256Test, NothingToReadGivesEmpty) {
  test::ScopedTempDir dir;
  EXPECT_EQ(Sha256FileHex(dir.Child(u"missing.bin")), "");
  EXPECT_EQ(Sha256FileHex(dir.path()), "");  // a folder has no contents to hash
  EXPECT_EQ(Sha256FileHex(u""), "");
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"a"), "abc"));
  // The name is cut at the NUL on its way to the system: it must not hash file "a".
  EXPECT_EQ(Sha256FileHex(dir.Child(std::u16string(u"a\0b", 3))), "");
}

TEST(Sha256Test, NonAsciiPath) {
  test::ScopedTempDir dir;
  std::u16string path = dir.Child(u"paquet \u4e2d\U0001F600.zip");
  ASSERT_TRUE(test::WriteFileBytes(path, "abc"));
  EXPECT_EQ(Sha256FileHex(path),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace halvex
