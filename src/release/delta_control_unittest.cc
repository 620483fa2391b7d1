/*
 * Checks three things: that canonical text survives a parse and a rewrite, that malformed control
 * files are refused without touching the output, and how delta package names are derived.
 */
#include "release/delta_control.h"

#include <gtest/gtest.h>

#include <string>

namespace halvex {
namespace {

// Three well-formed digests that differ, so base and target values can be told apart after a round
// trip.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

TEST(DeltaControlTest, CanonicalTextRoundTrips) {
  DeltaControl control;
  control.base = kA;
  control.target = kB;
  // Given out of sorted order on purpose. The 1ull << 33 size needs more than 32 bits, so it
  // exercises the Uint64 path.
  control.patches = {{u"z.dll", kA, kB, 7}, {u"\u4e2d\u6587/x.bin", kB, kC, 1ull << 33},
                     {u"bin/a.exe", kC, kA, 0}};
  control.remove = {u"old/gone.txt", u"Gone.txt"};
  std::string text = DeltaControlJson(control);
  EXPECT_EQ(text.back(), '\n');

  DeltaControl parsed;
  ASSERT_TRUE(ParseDeltaControl(text, parsed));
  EXPECT_EQ(parsed.base, kA);
  EXPECT_EQ(parsed.target, kB);
  ASSERT_EQ(parsed.patches.size(), 3u);
  // "bin/a.exe" < "z.dll" < "中文/x.bin", because the UTF-8 of U+4E2D starts with byte 0xE4, above
  // 'z' (0x7A).
  EXPECT_EQ(parsed.patches[0].path, u"bin/a.exe");
  EXPECT_EQ(parsed.patches[1].path, u"z.dll");
  EXPECT_EQ(parsed.patches[2].path, u"\u4e2d\u6587/x.bin");
  EXPECT_EQ(parsed.patches[2].size, 1ull << 33);
  EXPECT_EQ(parsed.patches[2].base_sha256, kB);
  EXPECT_EQ(parsed.patches[2].sha256, kC);
  ASSERT_EQ(parsed.remove.size(), 2u);
  // 'G' (0x47) sorts before 'o' (0x6F), so "Gone.txt" leads "old/gone.txt".
  EXPECT_EQ(parsed.remove[0], u"Gone.txt");
  // Rewriting the parsed plan must give the identical bytes.
  EXPECT_EQ(DeltaControlJson(parsed), text);
}

TEST(DeltaControlTest, RefusesWhatIsNoPlan) {
  // Builds an otherwise valid control around the given lists; overriding |base| with "abc" tests a
  // short digest.
  auto control = [](const std::string& patches, const std::string& remove,
                    const std::string& base = std::string(64, 'a')) {
    return "{\"format\":1,\"base\":\"" + base + "\",\"target\":\"" + kB + "\",\"patches\":[" +
           patches + "],\"remove\":[" + remove + "]}";
  };
  auto patch = [](const std::string& path) {
    return "{\"path\":\"" + path + "\",\"base_sha256\":\"" + kA + "\",\"sha256\":\"" + kB +
           "\",\"size\":3}";
  };
  // In order: no text, an empty object, a short base, format 2, missing target/patches/remove,
  // climbing or absolute or drive paths, a non-string remove entry, duplicates, a case-only clash
  // across lists, a non-hex digest, a negative size, and a missing base_sha256.
  const std::string cases[] = {
      "",
      "{}",
      control("", "", "abc"),
      "{\"format\":2,\"base\":\"" + kA + "\",\"target\":\"" + kB +
          "\",\"patches\":[],\"remove\":[]}",
      "{\"format\":1,\"base\":\"" + kA + "\",\"patches\":[],\"remove\":[]}",
      "{\"format\":1,\"base\":\"" + kA + "\",\"target\":\"" + kB + "\",\"remove\":[]}",
      "{\"format\":1,\"base\":\"" + kA + "\",\"target\":\"" + kB + "\",\"patches\":[]}",
      control(patch("../x"), ""),
      control(patch("/etc/x"), ""),
      control("", "\"../x\""),
      control("", "\"C:/x\""),
      control("", "7"),
      control(patch("a") + "," + patch("a"), ""),
      control(patch("a"), "\"A\""),
      control("", "\"x\",\"x\""),
      control("{\"path\":\"a\",\"base_sha256\":\"" + kA + "\",\"sha256\":\"zz\",\"size\":3}", ""),
      control("{\"path\":\"a\",\"base_sha256\":\"" + kA + "\",\"sha256\":\"" + kB +
                  "\",\"size\":-3}",
              ""),
      control("{\"path\":\"a\",\"sha256\":\"" + kB + "\",\"size\":3}", ""),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    DeltaControl parsed;
    // A marker that shows a refused parse left the output alone.
    parsed.base = "untouched";
    EXPECT_FALSE(ParseDeltaControl(text, parsed));
    EXPECT_EQ(parsed.base, "untouched");
  }
  DeltaControl parsed;
  // A nested path plus a remove entry is accepted, so each refusal above comes from its one broken
  // part.
  EXPECT_TRUE(ParseDeltaControl(control(patch("a/b"), "\"c\""), parsed));
}

TEST(DeltaControlTest, NamesTheDeltaBesideTheFullPackage) {
  const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // Only the first 16 of the 64 hash digits appear in the name.
  EXPECT_EQ(DeltaPackageName(u"main.zip", hash), u"main-delta-0123456789abcdef.zip");
  EXPECT_EQ(DeltaPackageName(u"client.1.2.zip", hash), u"client.1.2-delta-0123456789abcdef.zip");
  EXPECT_EQ(DeltaPackageName(u"package", hash), u"package-delta-0123456789abcdef");
}

}  // namespace
}  // namespace halvex
