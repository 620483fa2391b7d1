#include "zip/zip_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include "common/file_util.h"
#include "common/platform.h"
#include "common/strings.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"
#include "zip/archive_survey.h"
#include "zip/zip_io.h"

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

// What the create sink was told, and whether the path existed at that moment.
struct Creation {
  std::string path;  // below the test folder
  bool existed;
  bool operator==(const Creation& other) const {
    return path == other.path && existed == other.existed;
  }
};
struct CreationLog {
  std::u16string root;
  std::vector<Creation> calls;
};
void RecordCreation(void* context, const std::u16string& path) {
  auto* log = static_cast<CreationLog*>(context);
  uint64_t size = 0;
  log->calls.push_back({WideToUtf8(path.substr(log->root.size() + 1)), QueryFileSize(path, size)});
}
std::ostream& operator<<(std::ostream& out, const Creation& c) {
  return out << c.path << (c.existed ? " (existed)" : "");
}

// Names of the tree that only extraction's own bookkeeping uses: temporary files, aside copies,
// the marker and the aside list. None may be left after an extraction that ran to its end.
std::vector<std::string> ReservedNames(const std::map<std::string, std::string>& tree) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : tree) {
    if (name.find(".halvex-") != std::string::npos)
      names.push_back(name);
  }
  return names;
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

// Each file that cannot be written gets a line with its path and why (the system's error code
// and words where a call of the system failed), on standard output and so in the log; a package
// of many such entries names the first hundred and then says that more follow.
TEST_F(ZipFileTest, FilesThatCannotBeWrittenAreLoggedWithTheReason) {
  const std::string out = WideToUtf8(Path("out"));
  struct Case {
    const char* what;
    const char* prepare;
    CraftedEntry entry;
    std::string line;  // the start of the line
    bool system_error;
  } const cases[] = {
      {"a folder holds the name", "out/b.txt/", {"b.txt", "b"},
       "[UnzipFile] cannot write " + out + "/b.txt, error: ", true},
      {"its folder is a file", "out/f", {"f/g.txt", "g"},
       "[UnzipFile] cannot write " + out + "/f/g.txt, error: ", true},
      {"climbs out", nullptr, {"../evil.txt", "evil"},
       "[UnzipFile] cannot write ../evil.txt: it would lie outside the destination", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(Path("out"));
    if (c.prepare != nullptr)
      Write(c.prepare, "in the way");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(UnzipCrafted({{"first.txt", "1"}, c.entry}));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const size_t at = printed.find(c.line);
    ASSERT_NE(at, std::string::npos) << printed;
    // The capture reads standard output back in text mode on Windows: "\r\n" may be "\n".
    const std::string line = printed.substr(at, printed.find_first_of("\r\n", at) - at);
    if (c.system_error) {
      // "<code> (<text>)"
      const std::string reason = line.substr(c.line.size());
      EXPECT_NE(reason.find(" ("), std::string::npos) << line;
      EXPECT_GT(std::atoi(reason.c_str()), 0) << line;
      EXPECT_EQ(reason.back(), ')') << line;
    } else {
      EXPECT_EQ(line, c.line);
    }
    EXPECT_EQ(printed.find("first.txt"), std::string::npos) << "a written file is no failure";
  }

  test::RemoveTree(Path("out"));
  std::vector<CraftedEntry> many;
  for (int i = 0; i < 150; ++i)
    many.push_back({"../evil" + std::to_string(i) + ".txt", "evil"});
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(UnzipCrafted(many));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("cannot write ../evil99.txt:"), std::string::npos);
  EXPECT_EQ(printed.find("cannot write ../evil100.txt:"), std::string::npos);
  EXPECT_NE(printed.find("[UnzipFile] more files cannot be written; they are not listed"),
            std::string::npos);
  EXPECT_EQ(printed.find("they are not listed"), printed.rfind("they are not listed"));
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

// A failed entry never leaves the old file truncated or half-written: its data goes to a
// temporary file, which is removed, and the old file stays as it was.
TEST_F(ZipFileTest, AFailedEntryLeavesTheOldFileAsItWas) {
  const std::string text = test::TextBytes(50000, 9);
  struct Case {
    const char* what;
    CraftedEntry bad;
  } const cases[] = {
      {"CRC mismatch", {"3.txt", test::TextBytes(3000, 8), 8, 0, true}},
      {"stored CRC mismatch", {"3.txt", "stored", 0, 0, true}},
      {"corrupt deflate data", {"3.txt", "text", 8, 0, false, std::string(8, '\xff')}},
      // minizip alone takes a stream that ends early for the whole file.
      {"deflate stream cut short",
       {"3.txt", text, 8, 0, false, test::DeflateRaw(text).substr(0, 900)}},
      {"more data than declared", {"3.txt", "short", 0, 0, false, std::string("short and more")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(Path("out"));
    Write("out/1.txt", "old one");
    Write("out/3.txt", "old three");
    Write("out/4.txt", "old four");
    ASSERT_TRUE(test::WriteFileBytes(
        Path("in.zip"), test::BuildArchive({{"1.txt", "one"}, c.bad, {"4.txt", "four"}})));
    CZipFile zip;
    EXPECT_FALSE(zip.Unzip(Path("in.zip"), Path("out"), nullptr));
    EXPECT_EQ(test::ReadTree(Path("out")),
              (std::map<std::string, std::string>{
                  {"1.txt", "one"}, {"3.txt", "old three"}, {"4.txt", "old four"}}));
  }
}

// The create sink hears of every file and folder that is new, each before it exists and a
// folder before what it holds; files that replace others and folders that were there are not
// reported. Without the second core the calls come in archive order; with it a folder that a
// later entry needs may be made before an earlier file is put in place.
TEST_F(ZipFileTest, ReportsWhatItCreatesBeforeCreatingIt) {
  Write("out/a.txt", "old a");
  Write("out/sub/keep.txt", "keep");
  ASSERT_TRUE(test::WriteFileBytes(Path("in.zip"), test::BuildArchive({
                                                       {"a.txt", "new a"},
                                                       {"sub/b.txt", "b"},
                                                       {"new/deeper/c.txt", "c"},
                                                       {"empty/", "", 0, 0x10},
                                                       {"sub/", "", 0, 0x10},
                                                       {"new/deeper/d.txt", "d"},
                                                       {"new/./deeper/../e.txt", "e"},
                                                   })));
  const std::vector<Creation> in_archive_order = {
      {"out/sub/b.txt", false},        {"out/new", false},   {"out/new/deeper", false},
      {"out/new/deeper/c.txt", false}, {"out/empty", false}, {"out/new/deeper/d.txt", false},
      {"out/new/e.txt", false}};
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "serial");
    test::RemoveTree(Path("out/sub/b.txt"));
    test::RemoveTree(Path("out/new"));
    test::RemoveTree(Path("out/empty"));
    CreationLog log{dir_.path(), {}};
    UnzipOptions options;
    options.parallel = parallel;
    CZipFile zip(options);
    zip.context = &log;
    zip.create_sink = RecordCreation;
    ASSERT_TRUE(zip.Unzip(Path("in.zip"), Path("out"), nullptr));
    if (!parallel) {
      EXPECT_EQ(log.calls, in_archive_order);
    } else {
      std::vector<Creation> sorted = log.calls;
      std::vector<Creation> expected = in_archive_order;
      auto by_path = [](const Creation& a, const Creation& b) { return a.path < b.path; };
      std::sort(sorted.begin(), sorted.end(), by_path);
      std::sort(expected.begin(), expected.end(), by_path);
      EXPECT_EQ(sorted, expected);
      for (size_t i = 0; i < log.calls.size(); ++i) {
        for (size_t j = i + 1; j < log.calls.size(); ++j) {
          EXPECT_NE(log.calls[i].path.rfind(log.calls[j].path + "/", 0), 0u)
              << log.calls[j].path << " reported after " << log.calls[i].path;
        }
      }
    }
    EXPECT_EQ(test::ReadTree(Path("out")),
              (std::map<std::string, std::string>{{"a.txt", "new a"},
                                                  {"sub/", ""},
                                                  {"sub/keep.txt", "keep"},
                                                  {"sub/b.txt", "b"},
                                                  {"new/", ""},
                                                  {"new/deeper/", ""},
                                                  {"new/deeper/c.txt", "c"},
                                                  {"new/deeper/d.txt", "d"},
                                                  {"new/e.txt", "e"},
                                                  {"empty/", ""}}));
  }
  // A destination that is not there yet is reported itself (its parents are not the
  // package's), then everything in it.
  CreationLog log{dir_.path(), {}};
  UnzipOptions options;
  options.parallel = false;
  CZipFile zip(options);
  zip.context = &log;
  zip.create_sink = RecordCreation;
  ASSERT_TRUE(zip.Unzip(Path("in.zip"), Path("fresh/dest"), nullptr));
  ASSERT_EQ(log.calls.size(), 10u);
  EXPECT_EQ(log.calls[0], (Creation{"fresh/dest", false}));
  EXPECT_EQ(log.calls[1], (Creation{"fresh/dest/a.txt", false}));
  EXPECT_EQ(log.calls[2], (Creation{"fresh/dest/sub", false}));
}

// Many small entries, one name twice and a large one between them: the files written ahead on
// the second core are put in place in archive order, so the last copy of a name wins.
TEST_F(ZipFileTest, PutsFilesInPlaceInArchiveOrder) {
  std::vector<CraftedEntry> entries;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 120; ++i) {
    std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    std::string content = test::TextBytes(100 + i * 37, i);
    entries.push_back({name, content, static_cast<uint16_t>(i % 3 == 0 ? 0 : 8)});
    expected[name] = content;
    expected["d" + std::to_string(i % 7) + "/"] = "";
    if (i % 40 == 5) {
      entries.push_back({"same.txt", "copy " + std::to_string(i)});
      expected["same.txt"] = "copy " + std::to_string(i);
    }
    if (i == 60) {
      std::string large = test::RandomBytes(5 << 20, 11) + test::TextBytes(3 << 20, 12);
      entries.push_back({"large.bin", large});
      expected["large.bin"] = large;
    }
  }
  std::vector<int32_t> percents;
  ASSERT_TRUE(UnzipCrafted(entries, &percents));
  EXPECT_EQ(test::TreeDifference(test::ReadTree(Path("out")), expected), "");
  EXPECT_EQ(percents.size(), (entries.size() + 9) / 10);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

// What an extraction that was killed halfway leaves behind, and how the next start puts it
// right: temporary files go (only when the marker says there may be some), aside copies go,
// and an aside whose original name is free goes back.
TEST_F(ZipFileTest, RemoveReplacedLeftoversPutsAnInterruptedExtractionRight) {
  const std::map<std::string, std::string> installation = {
      {"app.exe", "new app"},
      {"app.exe.halvex-old", "old app"},   // aside of a program that has ended since
      {"lib.dll.halvex-old2", "old lib"},  // killed between the two renames
      {"a.txt.halvex-new", "half"},
      {"sub/", ""},
      {"sub/b.txt", "b"},
      {"sub/b.txt.halvex-new12", "half"},
      {"c.halvex-newer", "not ours"},
      {"d.halvex-new.txt", "not ours"},
      {"plain.txt", "not ours"},
  };
  test::WriteTree(Path("inst"), installation);
  Write("outside.halvex-old", "outside");
  Write("inst/.halvex-replaced",
        "app.exe.halvex-old\nlib.dll.halvex-old2\ngone.txt.halvex-old\n"
        "../outside.halvex-old\nplain.txt\n");

  // Without the marker nothing is walked: the temporary files stay.
  EXPECT_TRUE(zip::RemoveReplacedLeftovers(Path("inst")));
  std::map<std::string, std::string> expected = installation;
  expected.erase("app.exe.halvex-old");
  expected.erase("lib.dll.halvex-old2");
  expected["lib.dll"] = "old lib";
  EXPECT_EQ(test::ReadTree(Path("inst")), expected);

  Write("inst/.halvex-extracting", "");
  EXPECT_TRUE(zip::RemoveReplacedLeftovers(Path("inst")));
  expected.erase("a.txt.halvex-new");
  expected.erase("sub/b.txt.halvex-new12");
  EXPECT_EQ(test::ReadTree(Path("inst")), expected);
  EXPECT_EQ(Read("outside.halvex-old"), "outside");

  EXPECT_TRUE(zip::RemoveReplacedLeftovers(Path("inst")));
  EXPECT_EQ(test::ReadTree(Path("inst")), expected);
}

// A file that another program holds (Windows: open without sharing; Linux: flock()) is tried
// again until the holder lets go, or until the wait runs out: then only that entry fails and
// the old file stays. A held file that already holds the entry's bytes needs no waiting (a
// restore putting back a file the update never changed); on Windows this holder lets nobody
// read the file, so it cannot be seen to be the same there.
TEST_F(ZipFileTest, WaitsForAFileAnotherProgramHolds) {
#ifdef _WIN32
  constexpr bool kHeldFilesReadable = false;
#else
  constexpr bool kHeldFilesReadable = true;
#endif
  struct Case {
    const char* what;
    int hold_ms;
    uint32_t wait_ms;
    const char* held_before;
    bool result;
  } const cases[] = {
      {"let go after 2 s", 2000, kLockedFileWaitMs, "old held", true},
      {"held past the wait", -1, 1000, "old held", false},
      // (Where it can be read, a long wait would show as a test that hangs.)
      {"held, already the entry's bytes", -1, kHeldFilesReadable ? 600000u : 1000u, "new held",
       kHeldFilesReadable},
  };
  ASSERT_TRUE(test::WriteFileBytes(
      Path("in.zip"), test::BuildArchive({{"held.txt", "new held"}, {"other.txt", "new other"}})));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(Path("out"));
    test::RemoveTree(Path("holding"));
    test::RemoveTree(Path("released"));
    Write("out/held.txt", c.held_before);
    Write("out/other.txt", "old other");
    test::Child holder;
    ASSERT_TRUE(test::SpawnChild(test::HelperPath(u"file_holder"),
                                 {Path("out/held.txt"), Utf8ToWide(std::to_string(c.hold_ms)),
                                  Path("holding"), Path("released")},
                                 holder));
    ASSERT_TRUE(test::WaitUntil([&] { return FileExists(Path("holding")); }, 20000));

    UnzipOptions options;
    options.locked_file_wait_ms = c.wait_ms;
    CZipFile zip(options);
    EXPECT_EQ(zip.Unzip(Path("in.zip"), Path("out"), nullptr), c.result);
    EXPECT_EQ(Read("out/other.txt"), "new other");
    if (c.result && c.hold_ms < 0) {
      // Left as it is: it already was what the entry holds.
      test::KillChild(holder);
      EXPECT_EQ(Read("out/held.txt"), "new held");
    } else if (c.result) {
      // Replaced only once the holder had let go of the file it held, untouched.
      ASSERT_TRUE(test::WaitUntil([&] { return FileExists(Path("released")); }, 20000));
      EXPECT_EQ(test::ReadRecord(Path("released")), (std::vector<std::string>{"intact"}));
      EXPECT_EQ(Read("out/held.txt"), "new held");
      EXPECT_EQ(test::WaitChild(holder, 20000), 0);
    } else {
      test::KillChild(holder);  // on Windows nobody may even read the file while it is held
      EXPECT_EQ(Read("out/held.txt"), c.held_before);
    }
    EXPECT_EQ(ReservedNames(test::ReadTree(Path("out"))), std::vector<std::string>());
  }
}

// The file of a running program is replaced too. Linux replaces it in place (the program
// keeps its own copy of the old file); Windows refuses that, so the old file is renamed aside
// and deleted by RemoveReplacedLeftovers once the program has ended.
TEST_F(ZipFileTest, ReplacesTheFileOfARunningProgram) {
  const std::u16string tool = Path("out/tool") + kExeSuffix;
  ASSERT_TRUE(CreateFolder(Path("out")));
  ASSERT_TRUE(test::CopyFileTo(test::HelperPath(u"test_child"), tool));
  test::Child program;
  ASSERT_TRUE(test::SpawnChild(tool, {Path("started")}, program));
  ASSERT_TRUE(test::WaitUntil([&] { return FileExists(Path("started")); }, 20000));

  const std::string tool_name = "tool" + WideToUtf8(kExeSuffix);
  ASSERT_TRUE(test::WriteFileBytes(Path("in.zip"),
                                   test::BuildArchive({{tool_name, "new tool"}, {"x.txt", "x"}})));
  CZipFile zip;
  EXPECT_TRUE(zip.Unzip(Path("in.zip"), Path("out"), nullptr));
  EXPECT_EQ(Read("out/" + tool_name), "new tool");
  EXPECT_EQ(Read("out/x.txt"), "x");
  EXPECT_EQ(test::WaitChild(program, 0), -1);  // still running

  // While the program runs its old file cannot go (Windows).
  EXPECT_EQ(zip::RemoveReplacedLeftovers(Path("out")), !zip::BusyTargetsMoveAside());
  test::KillChild(program);
  EXPECT_TRUE(test::WaitUntil([&] { return zip::RemoveReplacedLeftovers(Path("out")); }, 20000));
  EXPECT_EQ(test::ReadTree(Path("out")),
            (std::map<std::string, std::string>{{tool_name, "new tool"}, {"x.txt", "x"}}));
}

// |archive| (one built by BuildArchive) with its end record in the Zip64 form, declaring
// |entries| entries whatever its directory holds: the count no plain end record can carry.
std::string DeclaringEntries(std::string archive, uint64_t entries) {
  auto put = [](std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const size_t end = archive.size() - 22;
  const uint32_t directory_size = test::Read32(archive, end + 12);
  const uint32_t directory_offset = test::Read32(archive, end + 16);
  archive.resize(end);
  const uint64_t record = archive.size();
  put(archive, 0x06064B50, 4);
  put(archive, 44, 8);  // the record's size after this field
  put(archive, 45, 2);
  put(archive, 45, 2);
  put(archive, 0, 4);
  put(archive, 0, 4);
  put(archive, entries, 8);
  put(archive, entries, 8);
  put(archive, directory_size, 8);
  put(archive, directory_offset, 8);
  put(archive, 0x07064B50, 4);  // the locator
  put(archive, 0, 4);
  put(archive, record, 8);
  put(archive, 1, 4);
  put(archive, 0x06054B50, 4);  // the plain end record, every field "see Zip64"
  put(archive, 0, 4);
  put(archive, 0xFFFF, 2);
  put(archive, 0xFFFF, 2);
  put(archive, 0xFFFFFFFF, 4);
  put(archive, 0xFFFFFFFF, 4);
  put(archive, 0, 2);
  return archive;
}

// Archives built to expand far beyond their size are refused before anything is written: the
// destination stays exactly as it was. A plain archive of the same entries still extracts.
TEST_F(ZipFileTest, ArchivesBuiltToExpandBeyondThemselvesAreRefusedWhole) {
  const std::string text = test::TextBytes(200000, 5);
  const CraftedEntry first{"a.txt", text};
  // The local record of a stored entry "b.txt", to be quoted inside another entry's data.
  const std::string quoted = [] {
    std::string lone = test::BuildArchive({{"b.txt", "quoted", 0}});
    return lone.substr(0, 30 + 5 + 6);
  }();
  struct Case {
    const char* what;
    std::string archive;
    zip::SurveyResult survey;
    bool extracts;
  };
  CraftedEntry same_record{"b.txt", text};
  same_record.central_offset = 0;  // a's local record, read a second time as b
  CraftedEntry inside{"b.txt", "quoted", 0};
  inside.central_offset = 30 + 5;  // in the middle of the stored data of "a.txt"
  CraftedEntry lying{"a.txt", text};
  lying.declared_size = 1000;  // the data inflates to 200 times that
  const Case cases[] = {
      {"plain", test::BuildArchive({first, {"b.txt", "quoted"}}), zip::SurveyResult::kOk, true},
      {"two entries share one record", test::BuildArchive({first, same_record}),
       zip::SurveyResult::kOverlapping, false},
      {"an entry inside another's data", test::BuildArchive({{"a.txt", quoted, 0}, inside}),
       zip::SurveyResult::kOverlapping, false},
      {"more entries than allowed",
       DeclaringEntries(test::BuildArchive({first}), zip::kMaxArchiveEntries + 1),
       zip::SurveyResult::kTooManyEntries, false},
      {"data longer than declared", test::BuildArchive({lying}), zip::SurveyResult::kOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(Path("out"));
    Write("out/keep.txt", "the installation as it was");
    const auto before = test::ReadTree(Path("out"));
    ASSERT_TRUE(test::WriteFileBytes(Path("in.zip"), c.archive));

    File archive = OpenFile(Path("in.zip"), FileMode::kRead);
    ASSERT_TRUE(archive.IsValid());
    zip::ArchiveSurvey survey;
    EXPECT_EQ(zip::SurveyArchive(archive, survey), c.survey);

    CZipFile zip;
    EXPECT_EQ(zip.Unzip(archive, Path("out"), nullptr), c.extracts);
    if (c.extracts) {
      EXPECT_EQ(survey.entries, 2u);
      EXPECT_EQ(survey.expanded_size, text.size() + 6);
      EXPECT_EQ(Read("out/a.txt"), text);
      EXPECT_EQ(Read("out/b.txt"), "quoted");
    } else {
      EXPECT_EQ(test::TreeDifference(test::ReadTree(Path("out")), before), "");
    }
  }
}

}  // namespace
}  // namespace halvex
