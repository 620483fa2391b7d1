/*
 * Checks, on POSIX systems, that the release tool keeps the owner's execute bit, both in the
 * manifest and in the entries of the full package and of the delta built against a previous
 * package. It also checks that a symbolic link to a file makes manifest building and the command
 * line fail without writing a package. Each test builds trees in a temporary folder, changes modes
 * or adds links with POSIX calls, then reads the written archives back entry by entry.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "common/strings.h"
#include "halvex-pack/release_pack.h"
#include "halvex-pack/release_tree.h"
#include "release/release_manifest.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"

namespace halvex {
namespace {

// chmod and symlink take narrow paths, so each UTF-16 path is passed on as UTF-8.
std::string Native(const std::u16string& path) {
  return WideToUtf8(path);
}

// Linux records whether the owner may run a file: the manifest says 0755 for such a file and
// the entries of both packages carry the mode (a patch entry as much as a whole one).
TEST(ReleasePackPosixTest, RunnableFilesAreMode0755InTheManifestAndTheEntries) {
  test::ScopedTempDir dir;
  const std::u16string old_release = dir.Child(u"old"), new_release = dir.Child(u"new");
  // The runnable and the plain file share the same body in each release, so only their modes tell
  // them apart.
  const std::string body = test::TextBytes(20000, 5);
  test::WriteTree(old_release, {{"bin/run", body}, {"bin/plain", body}, {"data", "d"}});
  test::WriteTree(new_release, {{"bin/run", body + "v2"},
                                {"bin/plain", body + "v2"},
                                {"bin/new-tool", "#!"},
                                {"data", "d"}});
  // 0744 sets only the owner's execute bit, yet the manifest expects 0755, and 0655 on data below
  // still reads 0644. The manifest mode is therefore 0755 or 0644, chosen by the owner's bit
  // alone.
  for (const char* name : {"old/bin/run", "new/bin/run", "new/bin/new-tool"})
    ASSERT_EQ(chmod(Native(dir.Child(Utf8ToWide(name))).c_str(), 0744), 0);
  // The owner's bit is what counts, not the group's or others'.
  ASSERT_EQ(chmod(Native(dir.Child(u"new/data")).c_str(), 0655), 0);

  ReleaseManifest manifest;
  std::string error;
  ASSERT_TRUE(BuildReleaseManifest(new_release, 3, manifest, error)) << error;
  // The cases follow manifest order because the loop compares manifest.files[i] with cases[i]. The
  // new file is expected as a whole entry (method 8) and the changed ones as method 93; 0xFFFF
  // marks a file the delta must not hold.
  struct Case {
    const char* path;
    uint32_t mode;
    uint16_t method;  // of its entry in the delta
  } const cases[] = {
      {"bin/new-tool", 0755, 8},
      {"bin/plain", 0644, 93},
      {"bin/run", 0755, 93},
      {"data", 0644, 0xFFFF},  // unchanged: no entry
  };
  ASSERT_EQ(manifest.files.size(), std::size(cases));
  // The previous package is built first, so the second run can name it with --previous and write a
  // delta next to main.zip.
  ASSERT_EQ(RunReleaseTool({u"--release", old_release, u"--url", u"http://h/main.zip", u"--output",
                            dir.Child(u"old.zip")}),
            0);
  ASSERT_TRUE(CreateFolder(dir.Child(u"out")));
  ASSERT_EQ(RunReleaseTool({u"--release", new_release, u"--url", u"http://h/main.zip", u"--output",
                            dir.Child(u"out/main.zip"), u"--previous", dir.Child(u"old.zip"),
                            u"--descriptor", dir.Child(u"d.json")}),
            0);
  std::map<std::string, test::ParsedEntry> full, delta;
  for (const test::ParsedEntry& e : test::ParseArchiveFile(dir.Child(u"out/main.zip")).entries)
    full[e.name] = e;
  // The delta's name is not fixed by the test, so out must hold exactly two files and the delta is
  // the one that is not main.zip.
  std::vector<std::string> names;
  for (const auto& [name, bytes] : test::ReadTree(dir.Child(u"out")))
    names.push_back(name);
  ASSERT_EQ(names.size(), 2u);
  const std::string delta_name = names[0] == "main.zip" ? names[1] : names[0];
  for (const test::ParsedEntry& e :
       test::ParseArchiveFile(dir.Child(u"out/" + Utf8ToWide(delta_name))).entries)
    delta[e.name] = e;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WideToUtf8(manifest.files[i].path), c.path);
    EXPECT_EQ(manifest.files[i].mode, c.mode);
    ASSERT_EQ(full.count(c.path), 1u);
    // A zip keeps the Unix mode in the high 16 bits of the external attributes. Masking all three
    // execute bits and comparing with the owner's bit shows the full package sets the owner's bit
    // only: 0755 gives 0100 and 0644 gives 0.
    EXPECT_EQ(full[c.path].external_attributes >> 16 & 0111, c.mode & 0100);
    if (c.method == 0xFFFF) {
      EXPECT_EQ(delta.count(c.path), 0u);
      continue;
    }
    ASSERT_EQ(delta.count(c.path), 1u);
    EXPECT_EQ(delta[c.path].method, c.method);
    // In the delta only the owner's bit is checked, for patch entries and whole entries alike.
    EXPECT_EQ(delta[c.path].external_attributes >> 16 & 0100, c.mode & 0100);
  }
}

// A link to a file is refused like a link to a folder: what it points to is never packed.
TEST(ReleasePackPosixTest, ALinkToAFileIsRefused) {
  test::ScopedTempDir dir;
  const std::u16string release = dir.Child(u"release");
  test::WriteTree(release, {{"a.txt", "a"}});
  // The link's target lies outside the release, so a package that followed the link would carry
  // these bytes.
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"secret.txt"), "not part of the release"));
  ASSERT_EQ(
      symlink(Native(dir.Child(u"secret.txt")).c_str(), Native(release + u"/linked.txt").c_str()),
      0);
  ReleaseManifest manifest;
  std::string error;
  EXPECT_FALSE(BuildReleaseManifest(release, 1, manifest, error));
  EXPECT_NE(error.find("linked.txt is a link"), std::string::npos) << error;
  // The command line reports the refusal as exit code 1 and leaves nothing at the output path.
  EXPECT_EQ(RunReleaseTool({u"--release", release, u"--url", u"http://h/main.zip", u"--output",
                            dir.Child(u"main.zip")}),
            1);
  EXPECT_FALSE(FileExists(dir.Child(u"main.zip")));
}

}  // namespace
}  // namespace halvex
