// Packages with Zip64 fields, as Python's zipfile writes them with force_zip64=True: each file's
// local header gives both sizes as 0xFFFFFFFF and the real ones in a Zip64 extra field. The
// "full" kind also has Zip64 fields in the central directory and ends with a Zip64 end record,
// as a package of more than 4 GiB or 65535 files does. Python does not run under Wine, so the
// win32 build reads small archives that testdata/make_zip64_archive.py wrote into
// testdata/zip64_fixture.inc; natively the same script also writes larger ones at test time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "common/strings.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"
#include "zip/zip_file.h"

namespace halvex {
namespace {

#include "zip/testdata/zip64_fixture.inc"

// The tree the script's archives hold; the contents are built the same way there.
std::map<std::string, std::string> ExpectedTree(size_t text_lines, size_t table_size) {
  std::string text;
  for (size_t i = 0; i < text_lines; ++i)
    text += "line " + std::to_string(i) + ": a package entry with Zip64 sizes\n";
  std::string table(table_size, '\0');
  for (size_t i = 0; i < table_size; ++i)
    table[i] = static_cast<char>(((i % 251) * 13 + i / 251) & 0xFF);
  return {
      {"zip64/", ""},          {"zip64/data/", ""},        {"zip64/data/table.bin", table},
      {"zip64/empty.txt", ""}, {"zip64/readme.txt", text}, {"zip64/sub/", ""},
  };
}

// Extracts |archive| into a fresh folder and compares what arrived with the expected tree.
void ExpectExtracts(const std::string& archive, size_t text_lines, size_t table_size) {
  test::ScopedTempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"in.zip"), archive));
  CZipFile zip;
  EXPECT_TRUE(zip.Unzip(dir.Child(u"in.zip"), dir.Child(u"out"), nullptr));
  EXPECT_EQ(
      test::TreeDifference(test::ReadTree(dir.Child(u"out")), ExpectedTree(text_lines, table_size)),
      "");
}

TEST(ZipFileZip64Test, ExtractsTheArchivesPythonWrote) {
  struct Case {
    const char* kind;
    const unsigned char* bytes;
    size_t size;
  } cases[] = {
      {"local", kZip64LocalFixture, sizeof(kZip64LocalFixture)},
      {"full", kZip64FullFixture, sizeof(kZip64FullFixture)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ExpectExtracts(std::string(reinterpret_cast<const char*>(c.bytes), c.size),
                   kZip64FixtureTextLines, kZip64FixtureTableBytes);
  }
}

#ifndef _WIN32
// Larger archives, written now: the text inflates to well over a hundred write pieces and the
// stored table spans several of the reader's windows onto the archive.
TEST(ZipFileZip64Test, ExtractsLargerArchivesPythonWritesNow) {
  const std::string source = __FILE__;
  const std::string script =
      source.substr(0, source.find_last_of('/') + 1) + "testdata/make_zip64_archive.py";
  const size_t kTextLines = 100000;
  const size_t kTableSize = 1500000;
  test::ScopedTempDir dir;
  for (const char* kind : {"local", "full"}) {
    SCOPED_TRACE(kind);
    const std::string archive = WideToUtf8(dir.Child(Utf8ToWide(kind) + u".zip"));
    const std::string command = "python3 '" + script + "' " + kind + " '" + archive + "' " +
                                std::to_string(kTextLines) + " " + std::to_string(kTableSize);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string bytes;
    ASSERT_TRUE(test::ReadFileBytes(Utf8ToWide(archive), bytes));
    ExpectExtracts(bytes, kTextLines, kTableSize);
  }
}
#endif

}  // namespace
}  // namespace halvex
