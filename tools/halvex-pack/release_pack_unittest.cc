#include "halvex-pack/release_pack.h"

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "common/platform.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "support/test_support.h"
#include "zip/zip_file.h"

namespace halvex {
namespace {

class ReleaseToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_ = dir_.Child(u"release");
    install_ = dir_.Child(u"install");
    for (const auto& f : {release_, release_ + u"/res", install_, install_ + u"/res"})
      ASSERT_TRUE(CreateFolder(f));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/version.txt", "2.0"));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/res/logo.txt", "logo"));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/new.txt", "new"));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/\u4e2d.txt", "wide name"));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/caf\u00e9.txt", "latin-1 name"));
    ASSERT_TRUE(test::WriteFileBytes(install_ + u"/version.txt", "1.0"));
    ASSERT_TRUE(test::WriteFileBytes(install_ + u"/\u4e2d.txt", "old"));
    ASSERT_TRUE(test::WriteFileBytes(install_ + u"/caf\u00e9.txt", "old"));
    ASSERT_TRUE(test::WriteFileBytes(install_ + u"/settings.ini", "mine"));
  }

  test::ScopedTempDir dir_;
  std::u16string release_, install_;
};

TEST_F(ReleaseToolTest, PacksDescribesAndSuggestsTheBackupList) {
  std::u16string package = dir_.Child(u"main.zip");
  std::u16string descriptor = dir_.Child(u"d.json");
  std::u16string list = dir_.Child(u"updater.bin");
  ASSERT_EQ(RunReleaseTool({u"--release", release_, u"--output", package, u"--url",
                            u"https://dl.example/r/main.zip", u"--version", u"2.0",
                            u"--description", u"\u66f4\u65b0 \"quoted\"", u"--id", u"42",
                            u"--force", u"--descriptor", descriptor, u"--installation", install_,
                            u"--backup-list", list}),
            0);
  std::string json;
  ASSERT_TRUE(test::ReadFileBytes(descriptor, json));
  // What the tool writes, the updater reads back to the same release.
  UpdateDescriptor d;
  ASSERT_TRUE(ParseUpdateDescriptor(json, d)) << json;
  EXPECT_EQ(d.file_url, u"https://dl.example/r/main.zip");
  EXPECT_EQ(d.version, u"2.0");
  EXPECT_EQ(d.description, u"\u66f4\u65b0 \"quoted\"");
  EXPECT_EQ(d.id, 42);
  EXPECT_TRUE(d.is_force);
  EXPECT_EQ(static_cast<uint32_t>(d.size), GetFileSizeByPath(package));
  EXPECT_EQ(WideToUtf8(d.sha256), Sha256FileHex(package));

  // The package extracts to the release's own tree.
  test::ScopedTempDir out;
  CZipFile zip;
  ASSERT_TRUE(zip.Unzip(package, out.path(), nullptr));
  std::string bytes;
  ASSERT_TRUE(test::ReadFileBytes(out.path() + u"/res/logo.txt", bytes));
  EXPECT_EQ(bytes, "logo");
  ASSERT_TRUE(test::ReadFileBytes(out.path() + u"/\u4e2d.txt", bytes));
  EXPECT_EQ(bytes, "wide name");

  // Only names the installation already has, one byte per character; a name the list file
  // cannot hold is left out (and reported).
  ASSERT_TRUE(test::ReadFileBytes(list, bytes));
  EXPECT_EQ(bytes, "caf\xE9.txt\r\nres\r\nversion.txt\r\n");
}

TEST_F(ReleaseToolTest, ClearErrorsForBadArguments) {
  std::u16string url = u"http://h/main.zip";
  struct Case {
    const char* name;
    std::vector<std::u16string> args;
    int code;
  } cases[] = {
      {"no release", {u"--url", url}, 2},
      {"no url", {u"--release", release_}, 2},
      {"unknown argument", {u"--release", release_, u"--url", url, u"--bogus"}, 2},
      {"value missing", {u"--release", release_, u"--url"}, 2},
      {"missing folder", {u"--release", dir_.Child(u"nope"), u"--url", url}, 1},
      {"empty folder", {u"--release", dir_.Child(u"empty"), u"--url", url}, 1},
      {"unwritable output",
       {u"--release", release_, u"--url", url, u"--output", dir_.Child(u"no/such/main.zip")},
       1},
      {"list without installation",
       {u"--release", release_, u"--url", url, u"--backup-list", dir_.Child(u"l")}, 2},
  };
  ASSERT_TRUE(CreateFolder(dir_.Child(u"empty")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunReleaseTool(c.args), c.code);
  }
}

}  // namespace
}  // namespace halvex
