#include "zip/zip_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include "common/file_util.h"
#include "common/strings.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"

namespace halvex {
namespace {

using test::CraftedEntry;
using test::ParsedArchive;
using test::ParsedEntry;

constexpr uint32_t kFolderAttributes = 0x41C00010;
// A regular file the owner may read and write, with the DOS archive bit.
constexpr uint32_t kPlainFileAttributes = 0x81800020;

void RecordPercent(void* context, int32_t percent) {
  static_cast<std::vector<int32_t>*>(context)->push_back(percent);
}

class ZipFileTest : public ::testing::Test {
 protected:
  std::u16string Path(const std::string& relative) const {
    return dir_.path() + u"/" + Utf8ToWide(relative);
  }
  void Write(const std::string& relative, const std::string& bytes) {
    test::WriteTree(dir_.path(), {{relative, bytes}});
  }
  std::string Read(const std::string& relative) const {
    std::string bytes;
    EXPECT_TRUE(test::ReadFileBytes(Path(relative), bytes)) << relative;
    return bytes;
  }
  // Writes a crafted archive and extracts it into "out"; the percentages reported land in
  // |percents|.
  bool UnzipCrafted(const std::vector<CraftedEntry>& entries,
                    std::vector<int32_t>* percents = nullptr) {
    EXPECT_TRUE(test::WriteFileBytes(Path("in.zip"), test::BuildArchive(entries)));
    CZipFile zip;
    zip.context = percents;
    return zip.Unzip(Path("in.zip"), Path("out"), percents ? RecordPercent : nullptr);
  }

  test::ScopedTempDir dir_;
};

ParsedEntry FindEntry(const ParsedArchive& archive, const std::string& name) {
  for (const ParsedEntry& e : archive.entries) {
    if (e.name == name)
      return e;
  }
  ADD_FAILURE() << "no entry " << name;
  return ParsedEntry();
}

// Every header field of a small archive, read back by a parser that knows only the layout.
TEST_F(ZipFileTest, WritesTheDocumentedLayout) {
  const std::string text = test::TextBytes(5000, 1);
  const std::string binary = test::RandomBytes(3000, 2) + std::string(100, '\0');
  const std::map<std::string, std::string> files = {
      {"res/a.ZIP", binary},       {"res/b.gz", binary}, {"res/c.tgz", binary},
      {"res/d.zipx", binary},      {"res/e.txt", text},  {"res/noext", binary},
      {"res/dir.zip/f.txt", text}, {"res/empty", ""}};
  test::WriteTree(Path("src"), files);
  const uint32_t before = static_cast<uint32_t>(time(nullptr));

  CZipFile zip;
  ASSERT_TRUE(zip.Zip({Path("src/res")}, Path("backup.zip")));
  const uint32_t after = static_cast<uint32_t>(time(nullptr));

  std::string bytes;
  ASSERT_TRUE(test::ReadFileBytes(Path("backup.zip"), bytes));
  ParsedArchive archive;
  ASSERT_EQ(test::ParseArchive(bytes, archive), "");
  ASSERT_EQ(archive.entries.size(), files.size() + 2);  // and res/, res/dir.zip/

  EXPECT_EQ(archive.disk, 0);
  EXPECT_EQ(archive.directory_disk, 0);
  EXPECT_EQ(archive.entries_on_disk, archive.entries.size());
  EXPECT_EQ(archive.entries_total, archive.entries.size());
  EXPECT_EQ(archive.comment_length, 0);

  for (const ParsedEntry& e : archive.entries) {
    SCOPED_TRACE(e.name);
    // The local header repeats the central one.
    EXPECT_EQ(e.local_name, e.name);
    EXPECT_EQ(e.version_made_by, 0x0B17);
    EXPECT_EQ(e.version_needed, 20);
    EXPECT_EQ(e.local_version_needed, 20);
    EXPECT_EQ(e.local_flags, e.flags);
    EXPECT_EQ(e.local_method, e.method);
    EXPECT_EQ(e.local_time, e.time);
    EXPECT_EQ(e.local_date, e.date);
    EXPECT_EQ(e.local_crc, e.crc);
    EXPECT_EQ(e.local_compressed_size, e.compressed_size);
    EXPECT_EQ(e.local_uncompressed_size, e.uncompressed_size);
    EXPECT_EQ(e.comment_length, 0);
    EXPECT_EQ(e.disk_start, 0);
    // Extended timestamp: all three times locally, the modification time centrally.
    ASSERT_EQ(e.local_extra.size(), 17u);
    EXPECT_EQ(e.local_extra.substr(0, 2), "UT");
    EXPECT_EQ(test::Read16(e.local_extra, 2), 13);
    EXPECT_EQ(e.local_extra[4], 7);
    ASSERT_EQ(e.extra.size(), 9u);
    EXPECT_EQ(e.extra.substr(0, 2), "UT");
    EXPECT_EQ(test::Read16(e.extra, 2), 5);
    EXPECT_EQ(e.extra[4], 7);
    uint32_t modified = test::Read32(e.local_extra, 5);
    EXPECT_EQ(test::Read32(e.extra, 5), modified);
    EXPECT_GE(modified + 2, before);
    EXPECT_LE(modified, after + 2);
    EXPECT_NE(e.date, 0);
  }

  for (const char* folder : {"res/", "res/dir.zip/"}) {
    SCOPED_TRACE(folder);
    ParsedEntry e = FindEntry(archive, folder);
    EXPECT_EQ(e.method, 0);
    EXPECT_EQ(e.flags, 0);
    EXPECT_EQ(e.crc, 0u);
    EXPECT_EQ(e.compressed_size, 0u);
    EXPECT_EQ(e.uncompressed_size, 0u);
    EXPECT_EQ(e.internal_attributes, 0);
    EXPECT_EQ(e.external_attributes, kFolderAttributes);
  }

  struct Case {
    const char* name;
    uint16_t method;
    uint16_t flags;
  } const cases[] = {
      {"res/a.ZIP", 0, 0},  // compared without case
      {"res/b.gz", 0, 0},          {"res/c.tgz", 0, 0},
      {"res/d.zipx", 8, 2},  // only the whole extension counts
      {"res/e.txt", 8, 2},         {"res/noext", 8, 2},
      {"res/dir.zip/f.txt", 8, 2},  // the folder's ".zip" is not the file's extension
      {"res/empty", 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedEntry e = FindEntry(archive, c.name);
    const std::string& content = files.at(c.name);
    EXPECT_EQ(e.method, c.method);
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_EQ(e.crc, test::Crc32(content));
    EXPECT_EQ(e.uncompressed_size, content.size());
    EXPECT_EQ(e.external_attributes, kPlainFileAttributes);
    EXPECT_EQ(c.method == 0 ? e.data : test::InflateRaw(e.data), content);
  }
  // zlib's guess of the content kind ends up in the internal attributes.
  EXPECT_EQ(FindEntry(archive, "res/e.txt").internal_attributes, 1);
  EXPECT_EQ(FindEntry(archive, "res/noext").internal_attributes, 0);
  EXPECT_EQ(FindEntry(archive, "res/a.ZIP").internal_attributes, 0);
}

// Each folder's entry comes first and its whole content right after it, siblings in the order
// the platform lists them.
TEST_F(ZipFileTest, WalksFoldersDepthFirstInListingOrder) {
  test::WriteTree(Path("src"), {{"res/x.txt", "x"},
                                {"res/sub/y.txt", "y"},
                                {"res/sub/deeper/z.txt", "z"},
                                {"res/sub/empty/", ""},
                                {"res/other/w.txt", "w"},
                                {"res/v.txt", "v"}});
  CZipFile zip;
  ASSERT_TRUE(zip.Zip({Path("src/res")}, Path("backup.zip")));

  std::vector<std::string> expected;
  std::function<void(const std::filesystem::path&, const std::string&)> walk =
      [&](const std::filesystem::path& folder, const std::string& prefix) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          std::string name = prefix + WideToUtf8(entry.path().filename().u16string());
          if (entry.is_directory()) {
            expected.push_back(name + "/");
            walk(entry.path(), name + "/");
          } else {
            expected.push_back(name);
          }
        }
      };
  expected.push_back("res/");
  walk(std::filesystem::path(Path("src/res")), "res/");
  EXPECT_EQ(test::EntryNames(test::ParseArchiveFile(Path("backup.zip"))), expected);
}

TEST_F(ZipFileTest, LeavesOutMissingPathsAndReportsProgressPerListedPath) {
  Write("src/one.txt", "1");
  Write("src/folder/in.txt", "2");
  std::vector<int32_t> percents;
  CZipFile zip;
  zip.context = &percents;
  zip.zip_sink = RecordPercent;
  ASSERT_TRUE(
      zip.Zip({Path("src/one.txt"), Path("src/missing"), Path("src/folder")}, Path("backup.zip")));
  EXPECT_EQ(percents, (std::vector<int32_t>{33, 66, 100}));
  EXPECT_EQ(test::EntryNames(test::ParseArchiveFile(Path("backup.zip"))),
            (std::vector<std::string>{"one.txt", "folder/", "folder/in.txt"}));
}

TEST_F(ZipFileTest, ReplacesAnExistingArchive) {
  Write("backup.zip", std::string(100000, 'j'));
  Write("src/new.txt", "new");
  CZipFile zip;
  ASSERT_TRUE(zip.Zip({Path("src/new.txt")}, Path("backup.zip")));
  EXPECT_EQ(test::EntryNames(test::ParseArchiveFile(Path("backup.zip"))),
            (std::vector<std::string>{"new.txt"}));
}

TEST_F(ZipFileTest, FailsOnlyWhenTheArchiveCannotBeReplacedOrCreated) {
  Write("src/a.txt", "a");
  ASSERT_TRUE(CreateFolder(Path("a-folder")));
  struct Case {
    const char* archive;
    bool result;
  } const cases[] = {
      {"no-such-folder/backup.zip", false},
      {"a-folder", false},  // a folder cannot be deleted as a file
      {"fine.zip", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    CZipFile zip;
    EXPECT_EQ(zip.Zip({Path("src/a.txt")}, Path(c.archive)), c.result);
  }
  EXPECT_TRUE(FileExists(Path("fine.zip")));
}

// Reading the archive that is being written fails, which ends that folder's walk; the next
// listed path is still added.
TEST_F(ZipFileTest, ArchiveInsideTheWalkedFolderIsNotAddedToItself) {
  ASSERT_TRUE(CreateFolder(Path("tree")));
  Write("other.txt", "o");
  CZipFile zip;
  ASSERT_TRUE(zip.Zip({Path("tree"), Path("other.txt")}, Path("tree/backup.zip")));
  ParsedArchive archive = test::ParseArchiveFile(Path("tree/backup.zip"));
  EXPECT_EQ(test::EntryNames(archive), (std::vector<std::string>{"tree/", "other.txt"}));
}

TEST_F(ZipFileTest, RoundTripsATreeByteForByte) {
  const std::map<std::string, std::string> tree = {
      {"app/bin/program.bin", test::RandomBytes(300000, 3)},
      // Larger than what the helper thread may buffer ahead, so the hand-over is exercised.
      {"app/data/large.dat", test::RandomBytes(3000000, 4) + test::TextBytes(3000000, 4)},
      {"app/readme.txt", test::TextBytes(40000, 5)},
      {"app/empty.txt", ""},
      {"app/a/b/c/deep.txt", "deep"},
      {"app/empty-folder/", ""},
      {"app/pictures/photo.gz", test::RandomBytes(20000, 6)},
      // Stored, and longer than the reader's 256 KiB window onto the archive.
      {"app/pictures/album.zip", test::RandomBytes(700000, 7)},
      {"app/Grüße/日本語.txt", "non-ASCII name"},
  };
  test::WriteTree(Path("src"), tree);
  CZipFile zip;
  ASSERT_TRUE(zip.Zip({Path("src/app")}, Path("backup.zip")));

  ParsedArchive archive = test::ParseArchiveFile(Path("backup.zip"));
  for (const ParsedEntry& e : archive.entries) {
    SCOPED_TRACE(e.name);
    bool ascii = std::all_of(e.name.begin(), e.name.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_EQ((e.flags & 0x0800) != 0, !ascii);
  }

  ASSERT_TRUE(zip.Unzip(Path("backup.zip"), Path("out"), nullptr));
  EXPECT_EQ(test::TreeDifference(test::ReadTree(Path("out")), test::ReadTree(Path("src"))), "");
}

TEST_F(ZipFileTest, CreatesParentFoldersOfEntries) {
  ASSERT_TRUE(UnzipCrafted({{"a/b/c.txt", "abc"}}));
  EXPECT_EQ(Read("out/a/b/c.txt"), "abc");
}

TEST_F(ZipFileTest, ReportsProgressAfterEveryTenthEntry) {
  std::vector<CraftedEntry> entries;
  for (int i = 0; i < 25; ++i)
    entries.push_back({"f" + std::to_string(i) + ".txt", std::to_string(i)});
  std::vector<int32_t> percents;
  ASSERT_TRUE(UnzipCrafted(entries, &percents));
  EXPECT_EQ(percents, (std::vector<int32_t>{4, 44, 84}));
  EXPECT_EQ(Read("out/f24.txt"), "24");
}

TEST_F(ZipFileTest, UnreadableArchivesFail) {
  std::string good = test::BuildArchive({{"a.txt", test::TextBytes(5000, 7)}});
  struct Case {
    const char* what;
    std::string bytes;
    bool write;
    bool result;
  } const cases[] = {
      {"no entries", test::BuildArchive({}), true, true},
      {"missing", "", false, false},
      {"not an archive", std::string(1000, 'x'), true, false},
      {"truncated end record", good.substr(0, good.size() - 10), true, false},
      {"truncated data", good.substr(0, 60) + good.substr(good.size() - 60), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(Path("in.zip"));
    if (c.write) {
      ASSERT_TRUE(test::WriteFileBytes(Path("in.zip"), c.bytes));
    }
    std::vector<int32_t> percents;
    CZipFile zip;
    zip.context = &percents;
    EXPECT_EQ(zip.Unzip(Path("in.zip"), Path("out"), RecordPercent), c.result);
    EXPECT_TRUE(percents.empty());
  }
}

// A bad entry stops the extraction: what came before it is written, nothing after.
TEST_F(ZipFileTest, BadEntryStopsTheExtraction) {
  struct Case {
    const char* what;
    CraftedEntry bad;
  } const cases[] = {
      {"CRC mismatch", {"3.txt", test::TextBytes(3000, 8), 8, 0, true}},
      {"stored CRC mismatch", {"3.txt", "stored", 0, 0, true}},
      {"bzip2", {"3.txt", "BZh9", 12}},
      {"unknown method", {"3.txt", "data", 99}},
      {"corrupt deflate data", {"3.txt", "text", 8, 0, false, std::string(8, '\xff')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(Path("out"));
    std::string archive = test::BuildArchive(
        {{"1.txt", "one"}, {"2.txt", "two"}, c.bad, {"4.txt", "four"}, {"5.txt", "five"}});
    ASSERT_TRUE(test::WriteFileBytes(Path("in.zip"), archive));
    CZipFile zip;
    EXPECT_FALSE(zip.Unzip(Path("in.zip"), Path("out"), nullptr));
    EXPECT_EQ(Read("out/1.txt"), "one");
    EXPECT_EQ(Read("out/2.txt"), "two");
    EXPECT_FALSE(FileExists(Path("out/4.txt")));
    EXPECT_FALSE(FileExists(Path("out/5.txt")));
  }
}

// An entry whose file cannot be written fails the extraction, but the others are still written.
TEST_F(ZipFileTest, EntriesThatCannotBeWrittenDoNotStopTheOthers) {
  struct Case {
    const char* what;
    const char* prepare;  // created before the extraction: a folder ("x/") or a file
    CraftedEntry entry;
  } const cases[] = {
      {"a folder holds the name", "out/b.txt/", {"b.txt", "b"}},
      {"folder entry without attributes", nullptr, {"x/", ""}},
      {"its folder is a file", "out/f", {"f/g.txt", "g"}},
      {"climbs out", nullptr, {"../evil.txt", "evil"}},
      {"climbs out further down", nullptr, {"a/../../evil.txt", "evil"}},
      {"climbs out with backslashes", nullptr, {"a\\..\\..\\evil.txt", "evil"}},
      {"trailing-dot form of ..", nullptr, {"... /evil.txt", "evil"}},
      {"absolute", nullptr, {"/evil-absolute.txt", "evil"}},
      {"absolute with backslash", nullptr, {"\\evil-absolute.txt", "evil"}},
      {"drive letter", nullptr, {"C:evil.txt", "evil"}},
      {"drive letter and root", nullptr, {"c:/evil.txt", "evil"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(Path("out"));
    if (c.prepare != nullptr)
      Write(c.prepare, "in the way");
    std::vector<int32_t> percents;
    EXPECT_FALSE(UnzipCrafted({{"first.txt", "1"}, c.entry, {"z/last.txt", "3"}}, &percents));
    EXPECT_EQ(Read("out/first.txt"), "1");
    EXPECT_EQ(Read("out/z/last.txt"), "3");
    EXPECT_EQ(percents, (std::vector<int32_t>{33}));
    EXPECT_FALSE(FileExists(Path("evil.txt")));
    EXPECT_FALSE(FileExists(dir_.path() + u"/../evil.txt"));
    EXPECT_FALSE(FileExists(u"/evil-absolute.txt"));
  }
  // ".." that stays inside is fine.
  test::RemoveTree(Path("out"));
  EXPECT_TRUE(UnzipCrafted({{"a/../inside.txt", "in"}, {"./b/./c.txt", "c"}}));
  EXPECT_EQ(Read("out/inside.txt"), "in");
  EXPECT_EQ(Read("out/b/c.txt"), "c");
}

TEST_F(ZipFileTest, FolderEntriesCreateFolders) {
  std::vector<int32_t> percents;
  // With the DOS bit: created and counted. A Unix tool's folder without that bit is created
  // as the parent of its own name and skipped without a report.
  ASSERT_TRUE(UnzipCrafted(
      {{"dos/", "", 0, 0x10}, {"unix/", "", 0, 0x41ED0000}, {"unix/f.txt", "f"}}, &percents));
  EXPECT_EQ(percents, (std::vector<int32_t>{33}));
  EXPECT_EQ(test::ReadTree(Path("out")),
            (std::map<std::string, std::string>{{"dos/", ""}, {"unix/", ""}, {"unix/f.txt", "f"}}));
}

TEST_F(ZipFileTest, OverwritesExistingFiles) {
  Write("out/a.txt", std::string(10000, 'o'));
  ASSERT_TRUE(UnzipCrafted({{"a.txt", "new"}}));
  EXPECT_EQ(Read("out/a.txt"), "new");
}

}  // namespace
}  // namespace halvex
