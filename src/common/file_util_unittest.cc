#include "common/file_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "common/strings.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::ScopedTempDir;

TEST(FileExistsTest, OnlyFilesThatOpenForReading) {
  ScopedTempDir dir;
  std::u16string file = dir.Child(u"a.txt");
  ASSERT_TRUE(test::WriteFileBytes(file, "x"));
  std::u16string empty = dir.Child(u"empty");
  ASSERT_TRUE(test::WriteFileBytes(empty, ""));
  ASSERT_TRUE(CreateFolder(dir.Child(u"sub")));

  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(empty));
  EXPECT_FALSE(FileExists(dir.Child(u"sub")));  // a folder is not a file
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.Child(u"missing")));
  EXPECT_FALSE(FileExists(u""));
  // A NUL inside the path must not make it name the part before the NUL.
  EXPECT_FALSE(FileExists(file + std::u16string(1, u'\0') + u"more"));
}

TEST(CreateFolderTest, CreatesEveryLevelAndAcceptsExistingFolders) {
  ScopedTempDir dir;
  std::u16string deep = dir.path() + u"/one/two\\three/four";
  EXPECT_TRUE(CreateFolder(deep));
  EXPECT_TRUE(test::WriteFileBytes(dir.path() + u"/one/two/three/four/f", "x"));
  EXPECT_TRUE(CreateFolder(deep));  // already there
  EXPECT_TRUE(CreateFolder(dir.path()));

  // A file holding the name is not a folder, and nothing can be created below it.
  std::u16string file = dir.Child(u"file");
  ASSERT_TRUE(test::WriteFileBytes(file, "x"));
  EXPECT_FALSE(CreateFolder(file));
  EXPECT_FALSE(CreateFolder(file + u"/below"));
  EXPECT_FALSE(CreateFolder(u""));
}

TEST(ReadFileToStringTest, ReadsUpToTheLimitAndFailsOnWhatCannotBeRead) {
  ScopedTempDir dir;
  std::string big(10000, 'b');  // more than one piece of the reader
  big[9999] = 'z';
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"big"), big));
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"empty"), ""));
  ASSERT_TRUE(CreateFolder(dir.Child(u"sub")));
  struct Case {
    const char16_t* name;
    size_t limit;
    bool ok;
    std::string contents;
  } cases[] = {
      {u"big", 1 << 20, true, big},
      {u"big", 10000, true, big},
      {u"big", 5000, true, big.substr(0, 5000)},  // a longer file is cut at the limit
      {u"big", 0, true, ""},
      {u"empty", 100, true, ""},
      {u"missing", 100, false, ""},
      {u"sub", 100, false, ""},  // a folder is not read as an empty file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name) + " limit " + std::to_string(c.limit));
    std::string contents = "left over";
    EXPECT_EQ(ReadFileToString(dir.Child(c.name), c.limit, contents), c.ok);
    if (c.ok) {
      EXPECT_EQ(contents, c.contents);
    }
  }
}

TEST(RemoveFileTest, DeletesFilesOnly) {
  ScopedTempDir dir;
  std::u16string file = dir.Child(u"gone.txt");
  ASSERT_TRUE(test::WriteFileBytes(file, "x"));
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(RemoveFile(file));  // no longer there
  ASSERT_TRUE(CreateFolder(dir.Child(u"sub")));
  EXPECT_FALSE(RemoveFile(dir.Child(u"sub")));
  EXPECT_FALSE(RemoveFile(u""));
}

TEST(FileSizeTest, ReadsTheEntryAndLeavesTheOutputAloneWhenMissing) {
  ScopedTempDir dir;
  std::u16string file = dir.Child(u"five");
  ASSERT_TRUE(test::WriteFileBytes(file, "12345"));
  ASSERT_TRUE(CreateFolder(dir.Child(u"sub")));

  uint64_t size = 77;
  EXPECT_TRUE(QueryFileSize(file, size));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(GetFileSizeByPath(file), 5u);

  size = 77;
  EXPECT_FALSE(QueryFileSize(dir.Child(u"missing"), size));
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(GetFileSizeByPath(dir.Child(u"missing")), 0u);

  EXPECT_TRUE(QueryFileSize(dir.Child(u"sub"), size));
  EXPECT_EQ(size, 0u);
  // A wildcard would make the lookup match some other entry.
  EXPECT_FALSE(QueryFileSize(dir.Child(u"f*"), size));
}

TEST(FileSizeTest, ReportsSizesPastFourGigabytes) {
  ScopedTempDir dir;
  std::u16string file = dir.Child(u"big");
  const uint64_t kSize = (uint64_t{1} << 32) + 10;
  {
    // A sparse file: one byte written past the 4 GiB mark.
    std::ofstream out(WideToUtf8(file), std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kSize - 1));
    out.put('x');
    ASSERT_TRUE(static_cast<bool>(out));
  }
  EXPECT_EQ(GetFileSizeByPath(file), kSize);
}

TEST(CreateEmptyFileTest, CreatesAndTruncates) {
  ScopedTempDir dir;
  std::u16string file = dir.Child(u"probe");
  EXPECT_TRUE(CreateEmptyFile(file));
  EXPECT_TRUE(FileExists(file));
  ASSERT_TRUE(test::WriteFileBytes(file, "data"));
  EXPECT_TRUE(CreateEmptyFile(file));
  EXPECT_EQ(GetFileSizeByPath(file), 0u);
  EXPECT_FALSE(CreateEmptyFile(dir.Child(u"no/such/folder/file")));
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

TEST(ListFolderTest, ListsNamesAndKindsButNotDots) {
  test::ScopedTempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"a.txt"), "x"));
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"\u4e2d.bin"), "x"));
  ASSERT_TRUE(CreateFolder(dir.Child(u"sub")));
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(dir.path(), entries));
  std::map<std::u16string, bool> seen;
  for (const auto& e : entries)
    seen[e.name] = e.is_folder;
  EXPECT_EQ(seen, (std::map<std::u16string, bool>{
                      {u"a.txt", false}, {u"\u4e2d.bin", false}, {u"sub", true}}));
  entries.clear();
  EXPECT_FALSE(ListFolder(dir.Child(u"missing"), entries));
  EXPECT_FALSE(ListFolder(dir.Child(u"a.txt"), entries));
  EXPECT_TRUE(entries.empty());
}

// The two renames the extraction builds its file replacement on, and the flush the markers
// of unfinished work rely on.
TEST(RenameTest, ReplacesInOneStepOrOnlyWhenTheNameIsFree) {
  ScopedTempDir dir;
  auto native = [&](const char16_t* name) {
    NativePath path;
    EXPECT_TRUE(ToNativePath(dir.Child(name), path));
    return path;
  };
  auto read = [&](const char16_t* name) {
    std::string bytes;
    return test::ReadFileBytes(dir.Child(name), bytes) ? bytes : std::string("<missing>");
  };
  File file = OpenFile(dir.Child(u"new"), FileMode::kCreate);
  ASSERT_TRUE(file.IsValid());
  ASSERT_EQ(file.Write("new", 3), 3u);
  EXPECT_TRUE(file.Flush());
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"target"), "old"));

  EXPECT_TRUE(ReplaceByRename(native(u"new"), native(u"target")));
  EXPECT_EQ(read(u"target"), "new");
  EXPECT_EQ(read(u"new"), "<missing>");

  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"other"), "other"));
  EXPECT_FALSE(RenameNoReplace(native(u"other"), native(u"target")));
  EXPECT_EQ(read(u"target"), "new");
  EXPECT_EQ(read(u"other"), "other");
  EXPECT_TRUE(RenameNoReplace(native(u"other"), native(u"free")));
  EXPECT_EQ(read(u"free"), "other");
  EXPECT_EQ(read(u"other"), "<missing>");
  EXPECT_FALSE(ReplaceByRename(native(u"missing"), native(u"target")));
  EXPECT_EQ(read(u"target"), "new");

  // The names just made are handed to the disk; a folder that is not there cannot be.
  EXPECT_TRUE(SyncFolder(dir.path()));
  EXPECT_FALSE(SyncFolder(dir.Child(u"missing")));
  EXPECT_FALSE(SyncFolder(dir.Child(u"target")));
#ifndef _WIN32
  // Windows lets administrators alone flush a volume; Linux lets anyone sync a file system.
  EXPECT_TRUE(SyncVolumeOf(dir.path()));
  EXPECT_FALSE(SyncVolumeOf(dir.Child(u"missing")));
#endif
}

}  // namespace
}  // namespace halvex
