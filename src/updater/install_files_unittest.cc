// The lists an update derives from the package and the manifests: what the backup holds and
// what the update removes.

#include "updater/install_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.h"

namespace halvex {
namespace {

TEST(InstallFilesTest, TheBackupListStoresNothingTwice) {
  const std::u16string root = u"/inst";
  const std::u16string sep = kPathSeparator;
  struct Case {
    const char* name;
    std::vector<std::u16string> listed;  // relative; joined as GetBackupFiles does
    std::vector<std::u16string> derived;
    std::vector<std::u16string> expected;  // relative
  } const cases[] = {
      {"disjoint", {u"a.txt"}, {u"sub/b.txt"}, {u"a.txt", u"sub/b.txt"}},
      {"named by both", {u"a.txt", u"sub/b.txt"}, {u"sub/b.txt", u"a.txt"}, {u"a.txt", u"sub/b.txt"}},
      {"below a listed folder", {u"sub"}, {u"sub/b.txt", u"sub/deeper/c.txt", u"subway.txt"},
       {u"sub", u"subway.txt"}},
      {"the whole installation listed", {u""}, {u"a.txt", u"sub/b.txt"}, {u""}},
      {"spelled with dots and backslashes", {u"./sub\\"}, {u"sub/b.txt"}, {u"./sub\\"}},
      {"a listed path that climbs covers nothing",
       {u"sub/../a.txt"},
       {u"a.txt"},
       {u"sub/../a.txt", u"a.txt"}},
      {"listed twice and below itself", {u"sub", u"sub/b.txt", u"sub"}, {}, {u"sub"}},
      {"derived twice", {}, {u"a.txt", u"a.txt"}, {u"a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> listed, expected;
    for (const auto& path : c.listed)
      listed.push_back(root + sep + path);
    for (const auto& path : c.expected)
      expected.push_back(root + sep + path);
    EXPECT_EQ(MergeBackupList(root, listed, c.derived), expected);
  }
}

TEST(InstallFilesTest, DroppedFilesAreThoseTheNewManifestLacks) {
  auto manifest = [](std::vector<std::u16string> paths) {
    ReleaseManifest m;
    for (const auto& path : paths) {
      ManifestFile file;
      file.path = path;
      m.files.push_back(file);
    }
    return m;
  };
  struct Case {
    const char* name;
    std::vector<std::u16string> old_paths, new_paths, dropped;
  } const cases[] = {
      {"unchanged", {u"a", u"b/c"}, {u"a", u"b/c"}, {}},
      {"dropped and added", {u"a", u"b/c", u"d"}, {u"a", u"e"}, {u"b/c", u"d"}},
      {"moved to another folder", {u"x/f"}, {u"y/f"}, {u"x/f"}},
      {"renamed in letter case only",
       {u"Foo.dll"},
       {u"foo.dll"},
       kFilesCarryModes ? std::vector<std::u16string>{u"Foo.dll"} : std::vector<std::u16string>{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DroppedFiles(manifest(c.old_paths), manifest(c.new_paths)), c.dropped);
  }
}

}  // namespace
}  // namespace halvex
