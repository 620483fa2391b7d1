/*
 * Exercises the release manifest from end to end. A sample manifest is written as canonical text,
 * parsed back and hashed. A table of malformed texts must each be refused without touching the
 * output. An installed manifest is read from a temporary folder, both whole and truncated. Path
 * comparison is checked against this platform's letter-case rule.
 */
#include "release/release_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "common/file_util.h"
#include "common/strings.h"
#include "support/test_support.h"

namespace halvex {
namespace {

// Two well-formed lower-case digests; nothing here hashes file content, so any 64 hex digits
// serve.
const std::string kHashA(64, 'a');
const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Mixes a size above 32 bits (5000000000), one of 2^31 (2147483648), a zero size, both modes and a
// non-ASCII path, so the round trip carries wide integers and multi-byte UTF-8.
ReleaseManifest SampleManifest() {
  ReleaseManifest manifest;
  manifest.id = 42;
  // Out of order on purpose: the text is sorted by the UTF-8 bytes of the paths.
  manifest.files = {
      {u"\u4e2d\u6587\u76ee\u5f55/\u8bf4\u660e.txt", 12, kHashA, 0644},
      {u"bin/halvex", 1u << 31, kHashB, 0755},
      {u"Readme.txt", 0, kHashA, 0644},
      {u"bin/Z.dll", 5000000000ull, kHashB, 0644},
  };
  return manifest;
}

TEST(ReleaseManifestTest, CanonicalTextRoundTripsAndHashesStably) {
  ReleaseManifest manifest = SampleManifest();
  std::string text = ManifestJson(manifest);
  EXPECT_EQ(text.back(), '\n');
  // The canonical text has no blanks at all, not even after ':' or ','; no sample path holds a
  // space, so a space here could only come from the writer.
  EXPECT_EQ(text.find(' '), std::string::npos);

  ReleaseManifest parsed;
  ASSERT_TRUE(ParseReleaseManifest(text, parsed));
  EXPECT_EQ(parsed.id, 42);
  ASSERT_EQ(parsed.files.size(), 4u);
  // The sort is by UTF-8 bytes: 'R' (0x52) comes before 'b' (0x62), so upper case sorts first.
  // Within bin/, 'Z' (0x5A) comes before 'h' (0x68). The non-ASCII path starts with byte 0xE4 and
  // so comes after every ASCII path.
  EXPECT_EQ(parsed.files[0].path, u"Readme.txt");
  EXPECT_EQ(parsed.files[1].path, u"bin/Z.dll");
  EXPECT_EQ(parsed.files[1].size, 5000000000ull);
  EXPECT_EQ(parsed.files[2].path, u"bin/halvex");
  EXPECT_EQ(parsed.files[2].mode, 0755u);
  EXPECT_EQ(parsed.files[3].path, u"\u4e2d\u6587\u76ee\u5f55/\u8bf4\u660e.txt");

  // The same content in any order is the same bytes, and so the same hash.
  ReleaseManifest reversed = manifest;
  std::reverse(reversed.files.begin(), reversed.files.end());
  EXPECT_EQ(ManifestJson(reversed), text);
  // Writing what was parsed reproduces the same bytes, so the hash survives a parse and rewrite.
  EXPECT_EQ(ManifestJson(parsed), text);
  std::string hash = ManifestHash(text);
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash, ManifestHash(ManifestJson(reversed)));
  // A change of one in a single size changes the bytes and therefore the hash.
  reversed.files[0].size += 1;
  EXPECT_NE(hash, ManifestHash(ManifestJson(reversed)));
  // A known digest: the hash is SHA-256 of the bytes, nothing else.
  EXPECT_EQ(ManifestHash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ReleaseManifestTest, RefusesWhatIsNoManifest) {
  auto with_file = [](const std::string& file) {
    return "{\"format\":1,\"id\":1,\"files\":[" + file + "]}";
  };
  auto file = [](const std::string& path, const std::string& rest = "") {
    return "{\"path\":\"" + path + "\",\"size\":1,\"sha256\":\"" + kHashA +
           "\",\"mode\":420" + rest + "}";
  };
  // The JSON escapes decode to a backslash, a NUL and a lone low surrogate; the last text is a
  // valid 30-character object followed by one NUL byte, 31 bytes in all.
  const std::string cases[] = {
      "",
      "[]",
      "{\"format\":2,\"id\":1,\"files\":[]}",
      "{\"id\":1,\"files\":[]}",
      "{\"format\":1,\"files\":[]}",
      "{\"format\":1,\"id\":\"1\",\"files\":[]}",
      "{\"format\":1,\"id\":1,\"files\":{}}",
      with_file("7"),
      with_file(file("../escape")),
      with_file(file("a/../../escape")),
      with_file(file("/etc/passwd")),
      with_file(file("C:/Windows/evil.dll")),
      with_file(file("C:evil.dll")),
      with_file(file("a\\\\b")),
      with_file(file("a//b")),
      with_file(file("./a")),
      with_file(file("a/")),
      with_file(file("")),
      with_file(file("a/.. ./b")),
      with_file(file("a\\u0000b")),
      with_file(file("\\udc00")),
      with_file(file("a") + "," + file("a")),
      with_file(file("Bin/A.dll") + "," + file("bin/a.DLL")),
      with_file("{\"path\":\"a\",\"size\":-1,\"sha256\":\"" + kHashA + "\",\"mode\":420}"),
      with_file("{\"path\":\"a\",\"size\":1.5,\"sha256\":\"" + kHashA + "\",\"mode\":420}"),
      with_file("{\"path\":\"a\",\"size\":1,\"sha256\":\"abc\",\"mode\":420}"),
      with_file("{\"path\":\"a\",\"size\":1,\"sha256\":\"" + std::string(64, 'g') +
                "\",\"mode\":420}"),
      with_file("{\"path\":\"a\",\"size\":1,\"sha256\":\"" + kHashA + "\",\"mode\":511}"),
      with_file("{\"path\":\"a\",\"size\":1,\"sha256\":\"" + kHashA + "\"}"),
      std::string("{\"format\":1,\"id\":1,\"files\":[]}\0", 31),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ReleaseManifest manifest;
    manifest.id = 77;
    // Every case must fail and leave the preset id of 77 in place, which shows a refused text
    // never writes a partial result.
    EXPECT_FALSE(ParseReleaseManifest(text, manifest));
    EXPECT_EQ(manifest.id, 77);  // untouched
  }
  // Unknown members are a later writer's business; digests may come in upper case.
  ReleaseManifest manifest;
  std::string upper(64, 'A');
  // Accepted here: a negative id, unknown members at both levels, a blank inside a path component,
  // and an upper-case digest, which comes back lower-cased.
  ASSERT_TRUE(ParseReleaseManifest(
      "{\"format\":1,\"id\":-3,\"later\":[1],\"files\":[{\"path\":\"a b/c\",\"size\":0,"
      "\"sha256\":\"" + upper + "\",\"mode\":493,\"more\":true}]}",
      manifest));
  EXPECT_EQ(manifest.id, -3);
  ASSERT_EQ(manifest.files.size(), 1u);
  EXPECT_EQ(manifest.files[0].sha256, std::string(64, 'a'));
}

TEST(ReleaseManifestTest, ReadsTheInstalledManifestAndItsHash) {
  test::ScopedTempDir dir;
  ReleaseManifest manifest;
  std::string hash;
  // An empty folder has no manifest, so its content counts as unknown.
  EXPECT_FALSE(ReadInstalledManifest(dir.path(), manifest, hash));

  std::string text = ManifestJson(SampleManifest());
  ASSERT_TRUE(test::WriteFileBytes(ReleaseManifestPathFor(dir.path()), text));
  ASSERT_TRUE(ReadInstalledManifest(dir.path(), manifest, hash));
  // The hash is taken over the bytes on disk, which here are exactly the canonical text.
  EXPECT_EQ(hash, ManifestHash(text));
  EXPECT_EQ(manifest.files.size(), 4u);

  // A broken one is no manifest: the installation's content is then unknown.
  ASSERT_TRUE(test::WriteFileBytes(ReleaseManifestPathFor(dir.path()), text.substr(0, 40)));
  // The first 40 bytes are no complete object, so parsing fails and the whole read is refused.
  EXPECT_FALSE(ReadInstalledManifest(dir.path(), manifest, hash));
}

TEST(ReleaseManifestTest, PathsCompareAsTheFileSystemDoes) {
  EXPECT_TRUE(SameManifestPath(u"bin/a.dll", u"bin/a.dll"));
  EXPECT_FALSE(SameManifestPath(u"bin/a.dll", u"bin/b.dll"));
#ifdef _WIN32
  // Windows folds case beyond ASCII too, as the accented pair shows; elsewhere a different case
  // means a different file.
  EXPECT_TRUE(SameManifestPath(u"Bin/A.DLL", u"bin/a.dll"));
  EXPECT_TRUE(SameManifestPath(u"\u00c4rger.txt", u"\u00e4rger.txt"));
#else
  EXPECT_FALSE(SameManifestPath(u"Bin/A.DLL", u"bin/a.dll"));
#endif
}

}  // namespace
}  // namespace halvex
