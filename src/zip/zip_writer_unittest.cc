#include "zip/zip_writer.h"

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "common/strings.h"
#include "support/test_support.h"
#include "zip/zip_file.h"
#include "support/zip_test_archive.h"
#include "zip/zip_tree.h"

namespace halvex {
namespace zip {
namespace {

using test::ParsedArchive;
using test::ParsedEntry;

class ZipWriterTest : public ::testing::Test {
 protected:
  std::u16string Path(const std::string& relative) const {
    return dir_.path() + u"/" + Utf8ToWide(relative);
  }
  NativePath Native(const std::string& relative) const {
    NativePath native;
    ToNativePath(Path(relative), native);
    return native;
  }
  void Write(const std::string& relative, const std::string& bytes) {
    test::WriteTree(dir_.path(), {{relative, bytes}});
  }

  test::ScopedTempDir dir_;
};

TEST_F(ZipWriterTest, RefusesBadNamesUnreadableSourcesAndAddsAfterClosing) {
  Write("src/f.txt", "f");
  ASSERT_TRUE(CreateFolder(Path("src/folder")));
  ZipWriter writer;
  ASSERT_TRUE(writer.Create(Native("out.zip")));
  const std::string longest(kMaxNameBytes, 'n');

  struct Case {
    const char* what;
    bool folder;
    std::string name;
    const char* source;
    uint32_t result;
  } const cases[] = {
      {"empty file name", false, "", "src/f.txt", kBadName},
      {"empty folder name", true, "", nullptr, kBadName},
      {"longest file name", false, longest, "src/f.txt", 0},
      {"file name one byte too long", false, longest + "n", "src/f.txt", kBadName},
      // The folder's '/' counts towards the limit.
      {"longest folder name", true, longest.substr(1), nullptr, 0},
      {"folder name too long with its '/'", true, longest, nullptr, kBadName},
      {"missing source", false, "gone.txt", "src/gone.txt", kSourceUnreadable},
      {"a folder as the source", false, "folder", "src/folder", kSourceUnreadable},
      {"backslashes", false, "a\\b.txt", "src/f.txt", 0},
  };
  std::vector<std::string> added;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t result =
        c.folder ? writer.AddFolderEntry(c.name) : writer.AddFileEntry(c.name, Native(c.source));
    EXPECT_EQ(result, c.result);
    if (result == 0)
      added.push_back(c.folder ? c.name + "/" : c.name);
  }
  added.back() = "a/b.txt";
  EXPECT_EQ(writer.CloseArchive(), 0u);
  EXPECT_EQ(writer.AddFileEntry("late.txt", Native("src/f.txt")), kWriterClosed);
  EXPECT_EQ(writer.AddFolderEntry("late"), kWriterClosed);
  EXPECT_EQ(test::EntryNames(test::ParseArchiveFile(Path("out.zip"))), added);
}

// What was prefetched is used only for the very entry it names; everything else is redone.
TEST_F(ZipWriterTest, PrefetchIsOnlyAHint) {
  Write("a.txt", test::TextBytes(5000, 1));
  Write("b.txt", test::TextBytes(6000, 2));
  Write("c.txt", "c");
  ZipWriter writer;
  ASSERT_TRUE(writer.Create(Native("out.zip")));
  writer.Prefetch("a.txt", Native("a.txt"));
  writer.Prefetch("b.txt", Native("b.txt"));
  writer.Prefetch("c.txt", Native("c.txt"));
  // Taken out of order: "a" is dropped, and reopened (and found gone) when it does come.
  EXPECT_EQ(writer.AddFileEntry("b.txt", Native("b.txt")), 0u);
  test::RemoveTree(Path("a.txt"));
  EXPECT_EQ(writer.AddFileEntry("a.txt", Native("a.txt")), kSourceUnreadable);
  // The same file under another name is not the prefetched entry.
  EXPECT_EQ(writer.AddFileEntry("renamed.txt", Native("c.txt")), 0u);
  EXPECT_EQ(writer.CloseArchive(), 0u);

  ParsedArchive archive = test::ParseArchiveFile(Path("out.zip"));
  ASSERT_EQ(test::EntryNames(archive), (std::vector<std::string>{"b.txt", "renamed.txt"}));
  EXPECT_EQ(test::InflateRaw(archive.entries[0].data), test::TextBytes(6000, 2));
  EXPECT_EQ(test::InflateRaw(archive.entries[1].data), "c");
}

// Without Zip64 the archive cannot hold what would pass its 32-bit fields: such an entry is
// refused and the archive stays valid without it. The limits are lowered to reach them.
TEST_F(ZipWriterTest, RefusesWhatNeedsZip64AndKeepsTheArchiveValid) {
  Write("small.txt", "small");
  Write("random.bin", test::RandomBytes(3000, 1));
  Write("text.txt", test::TextBytes(3000, 2));
  Write("big-text.txt", test::TextBytes(3 << 20, 3));  // several blocks
  struct Step {
    const char* source;
    uint32_t result;
  };
  struct Case {
    const char* what;
    ZipWriterOptions options;
    std::vector<Step> steps;
  };
  ZipWriterOptions offsets;
  offsets.archive_limit = 2000;
  ZipWriterOptions sizes;
  sizes.file_limit = 3000;
  ZipWriterOptions count;
  count.max_entries = 2;
  ZipWriterOptions streamed = offsets;  // too large only found while writing
  streamed.archive_limit = 20000;
  const Case cases[] = {
      {"entry would end past the limit",
       offsets,
       {{"small.txt", 0}, {"random.bin", kTooLarge}, {"small.txt", 0}}},
      {"source too large", sizes, {{"random.bin", kTooLarge}, {"small.txt", 0}}},
      {"too many entries", count, {{"small.txt", 0}, {"text.txt", 0}, {"small.txt", kTooLarge}}},
      {"limit passed while streaming",
       streamed,
       {{"small.txt", 0}, {"big-text.txt", kTooLarge}, {"text.txt", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(parallel ? "parallel" : "serial");
      ZipWriterOptions options = c.options;
      options.parallel = parallel;
      ZipWriter writer(options);
      ASSERT_TRUE(writer.Create(Native("out.zip")));
      std::vector<std::string> added;
      for (size_t i = 0; i < c.steps.size(); ++i) {
        std::string name = std::to_string(i) + "-" + c.steps[i].source;
        if (i + 1 < c.steps.size())
          writer.Prefetch(std::to_string(i + 1) + "-" + c.steps[i + 1].source,
                          Native(c.steps[i + 1].source));
        EXPECT_EQ(writer.AddFileEntry(name, Native(c.steps[i].source)), c.steps[i].result);
        if (c.steps[i].result == 0)
          added.push_back(name);
        EXPECT_LT(writer.offset(), options.archive_limit);
      }
      EXPECT_EQ(writer.CloseArchive(), 0u);
      EXPECT_EQ(test::EntryNames(test::ParseArchiveFile(Path("out.zip"))), added);
      CZipFile zip;
      test::RemoveTree(Path("x"));
      EXPECT_TRUE(zip.Unzip(Path("out.zip"), Path("x"), nullptr));
    }
  }
}

// The helper thread only changes when the compression happens, never the bytes.
TEST_F(ZipWriterTest, ParallelCompressionWritesTheSameEntries) {
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 30; ++i) {
    std::string name = "tree/f" + std::to_string(i);
    switch (i % 4) {
      case 0:
        tree[name + ".txt"] = test::TextBytes(1000 * i, i);
        break;
      case 1:
        tree[name + ".bin"] = test::RandomBytes(700 * i, i);
        break;
      case 2:
        tree[name + ".gz"] = test::RandomBytes(500 * i, i);
        break;
      case 3:
        tree["tree/sub" + std::to_string(i) + "/f.txt"] = test::TextBytes(90, i);
        break;
    }
  }
  // Larger than the helper's look-ahead, so it stops and hands the rest over.
  tree["tree/large.bin"] = test::RandomBytes(6 << 20, 99);
  test::WriteTree(dir_.path(), tree);

  ParsedArchive archives[2];
  for (int parallel = 0; parallel < 2; ++parallel) {
    ZipWriterOptions options;
    options.parallel = parallel == 1;
    std::u16string archive = Path(parallel ? "parallel.zip" : "serial.zip");
    ASSERT_TRUE(WriteArchive({Path("tree")}, archive, options, nullptr, nullptr));
    archives[parallel] = test::ParseArchiveFile(archive);
  }
  ASSERT_EQ(test::EntryNames(archives[0]), test::EntryNames(archives[1]));
  ASSERT_EQ(archives[0].entries.size(), tree.size() + 1 + 7);  // tree/ and the sub folders
  for (size_t i = 0; i < archives[0].entries.size(); ++i) {
    const ParsedEntry& a = archives[0].entries[i];
    const ParsedEntry& b = archives[1].entries[i];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.local_offset, b.local_offset);
    EXPECT_EQ(a.crc, b.crc);
    EXPECT_EQ(a.compressed_size, b.compressed_size);
    EXPECT_EQ(a.uncompressed_size, b.uncompressed_size);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.internal_attributes, b.internal_attributes);
    EXPECT_EQ(a.external_attributes, b.external_attributes);
    EXPECT_TRUE(a.data == b.data);
    if (a.name.back() != '/') {
      EXPECT_EQ(a.time, b.time);
      EXPECT_EQ(a.date, b.date);
      EXPECT_EQ(a.extra, b.extra);  // the modification time
    }
  }
}

// An entry the caller encoded itself (a zstd patch in a delta package): the headers carry the
// decoded file's CRC, size and Unix mode, the data goes in unchanged, and the archive stays one
// that a plain reader walks (the entries before and after it are intact).
TEST_F(ZipWriterTest, RawEntriesCarryTheirMethodCrcSizeAndMode) {
  Write("plain.txt", test::TextBytes(3000, 4));
  struct Case {
    const char* what;
    std::string name;
    uint16_t method;
    std::string data;
    std::string decoded;
    bool executable;
    uint32_t mode;
  } const cases[] = {
      {"zstd frame of a runnable file", "bin/tool", 93, std::string("\x28\xb5\x2f\xfd-frame", 10),
       "what the frame decodes to", true, 0100700},
      {"plain file", "lib/a.dat", 93, "xyz", "decoded", false, 0100600},
      {"empty data", "empty", 93, "", "", false, 0100600},
      // Large enough to go out in several pieces.
      {"data of several pieces", "big.bin", 0, test::TextBytes(700 * 1024, 9),
       test::TextBytes(700 * 1024, 9), false, 0100600},
      {"non-ASCII name", "\xe4\xb8\xad/\xe6\x96\x87.txt", 93, "zz", "z", false, 0100600},
  };
  ZipWriter writer;
  ASSERT_TRUE(writer.Create(Native("out.zip")));
  ASSERT_EQ(writer.AddFileEntry("first.txt", Native("plain.txt")), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("data", c.data);
    File data = OpenFile(Path("data"), FileMode::kRead);
    ASSERT_TRUE(data.IsValid());
    ZipWriter::RawEntry raw;
    raw.name = c.name;
    raw.method = c.method;
    raw.crc = test::Crc32(c.decoded);
    raw.uncompressed_size = c.decoded.size();
    raw.executable = c.executable;
    EXPECT_EQ(writer.AddRawEntry(raw, data), 0u);
  }
  File data = OpenFile(Path("plain.txt"), FileMode::kRead);
  EXPECT_EQ(writer.AddRawEntry(ZipWriter::RawEntry(), data), kBadName);
  ASSERT_EQ(writer.AddFileEntry("last.txt", Native("plain.txt")), 0u);
  ASSERT_EQ(writer.CloseArchive(), 0u);

  ParsedArchive archive = test::ParseArchiveFile(Path("out.zip"));
  ASSERT_EQ(archive.entries.size(), std::size(cases) + 2);
  const ParsedEntry& first = archive.entries.front();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const ParsedEntry& e = archive.entries[i + 1];
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.local_name, c.name);
    EXPECT_EQ(e.method, c.method);
    EXPECT_EQ(e.local_method, c.method);
    EXPECT_EQ(e.data, c.data);
    EXPECT_EQ(e.crc, test::Crc32(c.decoded));
    EXPECT_EQ(e.local_crc, e.crc);
    EXPECT_EQ(e.compressed_size, c.data.size());
    EXPECT_EQ(e.local_compressed_size, c.data.size());
    EXPECT_EQ(e.uncompressed_size, c.decoded.size());
    EXPECT_EQ(e.local_uncompressed_size, c.decoded.size());
    EXPECT_EQ(e.external_attributes >> 16, c.mode);
    // The same as the file entry of a writable file, apart from the owner's run bit.
    EXPECT_EQ((e.external_attributes >> 16) & ~0100u, first.external_attributes >> 16);
    EXPECT_EQ(e.version_made_by, first.version_made_by);  // Unix attributes, like file entries
    EXPECT_EQ((e.flags & kFlagUtf8Name) != 0, c.name[0] == '\xe4');
  }
  EXPECT_EQ(test::InflateRaw(archive.entries.back().data), test::TextBytes(3000, 4));
}

}  // namespace
}  // namespace zip
}  // namespace halvex
