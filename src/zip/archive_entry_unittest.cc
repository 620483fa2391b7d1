/*
 * Checks ReadArchiveEntry against archives built on disk from crafted entries. Each case gets a
 * fresh temporary archive, opened for reading, and the test compares both the result and the
 * output string. Every case other than a read expects the string to end empty. A last check hands
 * over a file that is no archive at all.
 */
#include "zip/archive_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"

namespace halvex {
namespace zip {
namespace {

struct Case {
  const char* label;
  std::vector<test::CraftedEntry> entries;
  std::string name;
  size_t max_bytes;
  EntryReadResult expected;
  std::string content;
};

TEST(ArchiveEntryTest, ReadsOneEntryOrSaysWhyNot) {
  // 5000 bytes, so the limit cases below pass 5000 (read) and 4999 (too large).
  const std::string manifest = test::TextBytes(5000, 7);
  // Where an entry lists a third value it is the method: 0 stored, 8 deflated, and 93 a method the
  // reader refuses.
  const Case cases[] = {
      {"deflated", {{"a.txt", "x"}, {"release-manifest.json", manifest}},
       "release-manifest.json", 1 << 20, EntryReadResult::kRead, manifest},
      {"stored", {{"release-manifest.json", manifest, 0}},
       "release-manifest.json", 1 << 20, EntryReadResult::kRead, manifest},
      {"empty", {{"e", ""}}, "e", 10, EntryReadResult::kRead, ""},
      {"exactly the limit", {{"m", manifest}}, "m", manifest.size(), EntryReadResult::kRead,
       manifest},
      {"missing", {{"a.txt", "x"}}, "release-manifest.json", 100, EntryReadResult::kMissing, ""},
      {"names are compared exactly", {{"Release-Manifest.json", "x"}},
       "release-manifest.json", 100, EntryReadResult::kMissing, ""},
      {"a folder of that name is no file", {{"sub/m", "x"}}, "m", 100,
       EntryReadResult::kMissing, ""},
      {"declared too large", {{"m", manifest}}, "m", manifest.size() - 1,
       EntryReadResult::kTooLarge, ""},
      // Claims to be small and expands further: nothing past the claim is read, and the
      // cut-off content fails its CRC.
      {"expands past its claim", {{"m", manifest, 8, 0, false, std::nullopt, 10}}, "m", 100,
       EntryReadResult::kUnreadable, ""},
      {"bad crc", {{"m", manifest, 8, 0, true}}, "m", 1 << 20, EntryReadResult::kUnreadable, ""},
      {"unknown method", {{"m", manifest, 93}}, "m", 1 << 20, EntryReadResult::kUnreadable, ""},
      {"damaged data", {{"m", manifest, 8, 0, false, std::string("\xff\xff\xff\xff", 4)}}, "m",
       1 << 20, EntryReadResult::kUnreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case runs in its own temporary folder, so no archive from an earlier case can be read
    // by mistake.
    test::ScopedTempDir dir;
    std::u16string path = dir.Child(u"p.zip");
    ASSERT_TRUE(test::WriteFileBytes(path, test::BuildArchive(c.entries)));
    File archive = OpenFile(path, FileMode::kRead);
    ASSERT_TRUE(archive.IsValid());
    // Seeded with text, so a result that leaves the string untouched fails the comparison with the
    // expected content.
    std::string bytes = "left over";
    EXPECT_EQ(ReadArchiveEntry(archive, c.name, c.max_bytes, bytes), c.expected);
    EXPECT_EQ(bytes, c.content);
  }
  // Not an archive at all.
  test::ScopedTempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"p.zip"), "not a zip"));
  File archive = OpenFile(dir.Child(u"p.zip"), FileMode::kRead);
  std::string bytes;
  // A file that is no archive gives kUnreadable, not kMissing.
  EXPECT_EQ(ReadArchiveEntry(archive, "m", 100, bytes), EntryReadResult::kUnreadable);
}

}  // namespace
}  // namespace zip
}  // namespace halvex
