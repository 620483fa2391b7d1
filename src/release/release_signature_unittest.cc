/*
 * Checks the signing rules through what they produce: exact canonical texts, texts that must
 * differ, JSON spellings that must agree, strict base64 and key lists, and tables of tampered
 * descriptors with the verdict each must get. Seed fills all 32 bytes with one value, so every key
 * pair can be reproduced. Release supplies the fixed descriptor each case starts from.
 */
#include "release/release_signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/strings.h"

namespace halvex {
namespace {

// A seed of one repeated byte: distinct fills give distinct, repeatable key pairs without touching
// the random source.
ReleaseSecretKey Seed(uint8_t fill) {
  ReleaseSecretKey seed;
  seed.fill(fill);
  return seed;
}

// The description holds non-ASCII text and a character outside the BMP, so signing covers
// surrogate pairs and multi-byte UTF-8.
UpdateDescriptor Release() {
  UpdateDescriptor d;
  d.name = u"Halvex";
  d.version = u"2.1.0";
  d.description = u"\u4fee\u590d bugs \U0001F600";
  d.build = u"20261212";
  d.file_url = u"https://dl.example/r/main.zip";
  d.is_force = false;
  d.size = 123456;
  d.id = 42;
  d.sha256 = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  return d;
}

std::string Base64Of(const ReleasePublicKey& key) {
  return ToBase64(key.data(), key.size());
}

TEST(ReleaseSignatureTest, CanonicalFormIsFixedAndLengthPrefixed) {
  UpdateDescriptor d = Release();
  d.description = u"\u4fee\u590d";
  // size goes through a 32-bit unsigned cast, so -1 appears as 4294967295.
  d.size = -1;  // 4294967295 as the download reads it
  d.id = -7;
  d.is_force = true;
  std::string text;
  ASSERT_TRUE(CanonicalReleaseText(d, text));
  // Each text member shows its UTF-8 byte count: 29 for the URL, 64 for the digest, and 6 for the
  // two-character description at three bytes per character.
  EXPECT_EQ(text,
            "halvex-release-v1\n"
            "file_url=29:https://dl.example/r/main.zip\n"
            "size=4294967295\n"
            "sha256=64:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
            "is_force=1\n"
            "id=-7\n"
            "name=6:Halvex\n"
            "version=5:2.1.0\n"
            "description=6:\xE4\xBF\xAE\xE5\xA4\x8D\n"
            "build=8:20261212\n");
}

// Values that would run into each other when simply joined stay apart: no two different
// descriptors share a canonical form.
TEST(ReleaseSignatureTest, CanonicalFormsOfDifferentReleasesDiffer) {
  // Cases 1 and 2 put the same characters into name or into version. Cases 3 to 5 move "ab" across
  // the name/version boundary. The last two embed a fake length or a fake build line. Only the
  // length prefixes keep all seven apart.
  struct Case {
    const char16_t* name;
    const char16_t* version;
    const char16_t* description;
    const char16_t* build;
  } cases[] = {
      {u"a\nversion=5:2.1.0", u"", u"d", u"b"},
      {u"a", u"\nversion=5:2.1.0", u"d", u"b"},
      {u"ab", u"", u"d", u"b"},
      {u"a", u"b", u"d", u"b"},
      {u"", u"ab", u"d", u"b"},
      {u"a", u"b", u"2:", u"1"},
      {u"a", u"b", u"2:\nbuild=1:1", u""},
  };
  std::vector<std::string> forms;
  for (const Case& c : cases) {
    UpdateDescriptor d = Release();
    d.name = c.name;
    d.version = c.version;
    d.description = c.description;
    d.build = c.build;
    std::string text;
    ASSERT_TRUE(CanonicalReleaseText(d, text));
    forms.push_back(text);
  }
  // Every pair is compared, so any collision is reported by the indexes of both forms.
  for (size_t i = 0; i < forms.size(); ++i) {
    for (size_t j = i + 1; j < forms.size(); ++j)
      EXPECT_NE(forms[i], forms[j]) << i << " and " << j;
  }
}

// What is signed is what the updater parsed: the same release written another way (member
// order, blanks, escapes, members it ignores, the signature itself) has the same form.
TEST(ReleaseSignatureTest, JsonFormattingDoesNotMatter) {
  // The texts differ in member order, blanks, escaped slashes and letters, ignored members and a
  // signature member. The third also repeats name and gives build and is_force the wrong JSON
  // types. The test requires all three to parse to the same values.
  const char* texts[] = {
      R"({"name":"Halvex","version":"2.0","file_url":"http://h/p.zip","size":5,"id":3,)"
      R"("sha256":"ab"})",
      "{ \"id\" : 3 , \"size\":5,\"file_url\":\"http:\\/\\/h\\/p.zip\",\n"
      "  \"version\":\"2\\u002e0\", \"name\":\"Hal\\u0076ex\", \"sha256\":\"ab\",\n"
      "  \"is_force\":false, \"unknown\":[1,2], \"signature\":\"anything\"}",
      R"({"name":"Halvex","name":"second","version":"2.0","file_url":"http://h/p.zip",)"
      R"("size":5,"id":3,"sha256":"ab","build":7,"is_force":"true"})",
  };
  std::string first;
  for (const char* json : texts) {
    SCOPED_TRACE(json);
    UpdateDescriptor d;
    ASSERT_TRUE(ParseUpdateDescriptor(json, d));
    std::string text;
    ASSERT_TRUE(CanonicalReleaseText(d, text));
    // The first form becomes the reference; a form is never empty because it always starts with
    // the context line.
    if (first.empty())
      first = text;
    EXPECT_EQ(text, first);
  }
}

TEST(ReleaseSignatureTest, Base64IsStrict) {
  ReleasePublicKey key = PublicKeyOf(Seed(1));
  std::string good = Base64Of(key);
  // 32 bytes make ten full groups plus two bytes, so 11 groups of four characters with one '=' at
  // the end.
  ASSERT_EQ(good.size(), 44u);
  ReleasePublicKey back{};
  EXPECT_TRUE(FromBase64(good, back.data(), back.size()));
  EXPECT_EQ(back, key);
  std::string stray_bits = good;
  // Position 42 is the last character before '='. It carries four data bits and two unused bits.
  // 'A' and 'B' differ only in the lowest bit, so the swap touches an unused bit alone.
  stray_bits[42] = stray_bits[42] == 'A' ? 'B' : 'A';  // the last character's unused bits
  // Each entry holds one deviation: 43 characters, 45 characters, a leading blank, a character
  // outside the alphabet, the 44-character padded encoding of 31 bytes, and nothing. The 31-byte
  // one passes the length check but decodes one byte short.
  std::string bad[] = {
      good.substr(0, 43),  // padding missing
      good + "=",          // too long
      " " + good,          // blanks are not part of it
      good.substr(0, 20) + "*" + good.substr(21),
      ToBase64(key.data(), 31),  // one byte short
      "",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(FromBase64(text, back.data(), back.size()));
  }
  // A different last character is either refused or another key; never the same one.
  bool decoded = FromBase64(stray_bits, back.data(), back.size());
  // A decoder that ignored the stray bit would return the very same key, so a refusal or a
  // different key shows the spelling is strict.
  EXPECT_TRUE(!decoded || back != key);
}

TEST(ReleaseSignatureTest, KeyListsHaveOneOrTwoSlots) {
  std::string k1 = Base64Of(PublicKeyOf(Seed(1)));
  std::string k2 = Base64Of(PublicKeyOf(Seed(2)));
  // k2.substr(1) is 43 characters and fails the length check; a ',' separator leaves one
  // 89-character entry that is no key.
  struct Case {
    std::string list;
    bool ok;
    size_t count;
  } cases[] = {
      {"", true, 0},
      {" ; ", true, 0},
      {k1, true, 1},
      {k1 + ";" + k2, true, 2},
      {" " + k1 + " ;\t" + k2 + " ;", true, 2},
      {"not a key", false, 0},
      {k1 + ";" + k2.substr(1), false, 0},
      {k1 + "," + k2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // The preset key shows that both success and failure replace whatever |keys| held.
    std::vector<ReleasePublicKey> keys = {PublicKeyOf(Seed(9))};
    EXPECT_EQ(ParseReleaseKeys(c.list, keys), c.ok);
    EXPECT_EQ(keys.size(), c.count);
  }
}

// An empty and a non-hex digest are both refused before anything is signed, and the signature
// stays empty. A lone surrogate in name then makes the canonical text fail.
TEST(ReleaseSignatureTest, SigningNeedsThePackageHash) {
  UpdateDescriptor d = Release();
  d.sha256.clear();
  EXPECT_FALSE(SignRelease(d, Seed(1)));
  d.sha256 = u"not a digest";
  EXPECT_FALSE(SignRelease(d, Seed(1)));
  EXPECT_TRUE(d.signature.empty());
  d.sha256 = Release().sha256;
  d.name = std::u16string(1, static_cast<char16_t>(0xD800));  // a lone surrogate
  EXPECT_FALSE(SignRelease(d, Seed(1)));
}

TEST(ReleaseSignatureTest, OnlyACorrectlySignedCurrentReleasePasses) {
  // Two trusted keys stand for two configured slots; kStranger's key is never configured.
  const ReleaseSecretKey kOld = Seed(1), kNew = Seed(2), kStranger = Seed(3);
  const std::vector<ReleasePublicKey> keys = {PublicKeyOf(kOld), PublicKeyOf(kNew)};
  using Change = std::function<void(UpdateDescriptor&)>;
  auto signed_by = [](const ReleaseSecretKey& secret) {
    return [secret](UpdateDescriptor& d) { ASSERT_TRUE(SignRelease(d, secret)); };
  };
  // A change of one character (or value) of a signed member, after signing.
  auto then = [](const ReleaseSecretKey& secret, Change change) {
    return [secret, change](UpdateDescriptor& d) {
      ASSERT_TRUE(SignRelease(d, secret));
      change(d);
    };
  };
  // Two cases are less obvious. "sha256 in upper case" still passes IsHexDigest but changes the
  // signed bytes. "sha256 removed" shows the hash check comes before verification.
  struct Case {
    const char* name;
    Change prepare;
    std::optional<int32_t> installed_id;
    ReleaseVerdict verdict;
  } cases[] = {
      {"valid, first key slot", signed_by(kOld), std::nullopt, ReleaseVerdict::kAccepted},
      {"valid, second key slot", signed_by(kNew), std::nullopt, ReleaseVerdict::kAccepted},
      {"signature missing", [](UpdateDescriptor&) {}, std::nullopt,
       ReleaseVerdict::kSignatureMissing},
      {"signature not base64", then(kOld, [](UpdateDescriptor& d) { d.signature[10] = u'!'; }),
       std::nullopt, ReleaseVerdict::kSignatureMalformed},
      {"signature one byte short",
       then(kOld, [](UpdateDescriptor& d) { d.signature = d.signature.substr(0, 84) + u"=="; }),
       std::nullopt, ReleaseVerdict::kSignatureMalformed},
      {"signature with a blank", then(kOld, [](UpdateDescriptor& d) { d.signature += u" "; }),
       std::nullopt, ReleaseVerdict::kSignatureMalformed},
      {"wrong key", signed_by(kStranger), std::nullopt, ReleaseVerdict::kNotByConfiguredKey},
      {"signature of another release",
       then(kOld,
            [](UpdateDescriptor& d) {
              // A valid signature by a configured key, but over id 41, so it cannot verify id 42's
              // text.
              UpdateDescriptor other = Release();
              other.id = 41;
              ASSERT_TRUE(SignRelease(other, Seed(1)));
              d.signature = other.signature;
            }),
       std::nullopt, ReleaseVerdict::kNotByConfiguredKey},
      {"file_url changed", then(kOld, [](UpdateDescriptor& d) { d.file_url.back() = u'Z'; }),
       std::nullopt, ReleaseVerdict::kNotByConfiguredKey},
      {"size changed", then(kOld, [](UpdateDescriptor& d) { d.size += 1; }), std::nullopt,
       ReleaseVerdict::kNotByConfiguredKey},
      {"sha256 changed", then(kOld, [](UpdateDescriptor& d) { d.sha256[0] = u'8'; }), std::nullopt,
       ReleaseVerdict::kNotByConfiguredKey},
      {"sha256 in upper case", then(kOld, [](UpdateDescriptor& d) { d.sha256[1] = u'F'; }),
       std::nullopt, ReleaseVerdict::kNotByConfiguredKey},
      {"is_force changed", then(kOld, [](UpdateDescriptor& d) { d.is_force = true; }), std::nullopt,
       ReleaseVerdict::kNotByConfiguredKey},
      {"id changed", then(kOld, [](UpdateDescriptor& d) { d.id = 43; }), std::nullopt,
       ReleaseVerdict::kNotByConfiguredKey},
      {"name changed", then(kOld, [](UpdateDescriptor& d) { d.name[0] = u'h'; }), std::nullopt,
       ReleaseVerdict::kNotByConfiguredKey},
      {"version changed", then(kOld, [](UpdateDescriptor& d) { d.version += u"1"; }), std::nullopt,
       ReleaseVerdict::kNotByConfiguredKey},
      {"description changed", then(kOld, [](UpdateDescriptor& d) { d.description[0] = u'\u4fef'; }),
       std::nullopt, ReleaseVerdict::kNotByConfiguredKey},
      {"sha256 removed", then(kOld, [](UpdateDescriptor& d) { d.sha256.clear(); }), std::nullopt,
       ReleaseVerdict::kNoPackageHash},
      {"build changed", then(kOld, [](UpdateDescriptor& d) { d.build = u"20261213"; }),
       std::nullopt, ReleaseVerdict::kNotByConfiguredKey},
      {"text that cannot be signed",
       then(kOld, [](UpdateDescriptor& d) { d.build += static_cast<char16_t>(0xDC00); }),
       std::nullopt, ReleaseVerdict::kNotCanonical},
      {"lower id than installed", signed_by(kOld), 43, ReleaseVerdict::kOlderThanInstalled},
      {"same id as installed", signed_by(kOld), 42, ReleaseVerdict::kAccepted},
      {"higher id than installed", signed_by(kNew), 41, ReleaseVerdict::kAccepted},
      {"unsigned and older: the signature is what is missing", [](UpdateDescriptor&) {}, 43,
       ReleaseVerdict::kSignatureMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateDescriptor d = Release();
    c.prepare(d);
    EXPECT_EQ(CheckRelease(d, keys, c.installed_id), c.verdict);
    // Either slot order verifies it, and a key of nobody we trust does not.
    if (c.verdict == ReleaseVerdict::kAccepted) {
      EXPECT_EQ(CheckRelease(d, {keys[1], keys[0]}, c.installed_id), c.verdict);
      EXPECT_EQ(CheckRelease(d, {PublicKeyOf(kStranger)}, c.installed_id),
                ReleaseVerdict::kNotByConfiguredKey);
    }
  }
}

// Two deltas; the second one's size of -2 is written as 4294967294 in the canonical text.
UpdateDescriptor ReleaseWithDeltas() {
  UpdateDescriptor d = Release();
  d.deltas = {{u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
               u"https://dl.example/r/main-delta-0123456789abcdef.zip", 2048,
               u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
              {u"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",
               u"https://dl.example/r/main-delta-fedcba9876543210.zip", -2,
               u"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}};
  return d;
}

TEST(ReleaseSignatureTest, DeltasCanonicalFormFollowsTheRelease) {
  UpdateDescriptor d = ReleaseWithDeltas();
  d.description = u"\u4fee\u590d";
  std::string text;
  ASSERT_TRUE(CanonicalDeltasText(d, text));
  // The release part equals CanonicalReleaseText after its first line. It is followed by the count
  // and four lines per delta in list order; 52 is each delta URL's byte length.
  EXPECT_EQ(text,
            "halvex-release-deltas-v1\n"
            "file_url=29:https://dl.example/r/main.zip\n"
            "size=123456\n"
            "sha256=64:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
            "is_force=0\n"
            "id=42\n"
            "name=6:Halvex\n"
            "version=5:2.1.0\n"
            "description=6:\xE4\xBF\xAE\xE5\xA4\x8D\n"
            "build=8:20261212\n"
            "deltas=2\n"
            "base=64:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
            "file_url=52:https://dl.example/r/main-delta-0123456789abcdef.zip\n"
            "size=2048\n"
            "sha256=64:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
            "base=64:fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210\n"
            "file_url=52:https://dl.example/r/main-delta-fedcba9876543210.zip\n"
            "size=4294967294\n"
            "sha256=64:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n");
  // With no deltas the text still holds deltas=0, right after the build line.
  d.deltas.clear();
  ASSERT_TRUE(CanonicalDeltasText(d, text));
  EXPECT_NE(text.find("build=8:20261212\ndeltas=0\n"), std::string::npos) << text;
}

// The deltas are covered by their own signature, over the release and every delta field; the
// release's own signature stays what an updater that knows nothing of deltas verifies.
TEST(ReleaseSignatureTest, DeltasSignatureCoversEveryDeltaField) {
  const ReleaseSecretKey kKey = Seed(5);
  // The signing key sits in the second slot; Seed(6)'s key signs nothing here.
  const std::vector<ReleasePublicKey> keys = {PublicKeyOf(Seed(6)), PublicKeyOf(kKey)};
  using Change = std::function<void(UpdateDescriptor&)>;
  // Every delta field, the order and the count are covered. The release's own signature fails in
  // the deltas slot because it covers a text with a different first line.
  struct Case {
    const char* name;
    Change change;  // after signing
    bool deltas_verify;
    ReleaseVerdict release;
  } cases[] = {
      {"as signed", [](UpdateDescriptor&) {}, true, ReleaseVerdict::kAccepted},
      {"base changed", [](UpdateDescriptor& d) { d.deltas[0].base[0] = u'1'; }, false,
       ReleaseVerdict::kAccepted},
      {"file_url changed", [](UpdateDescriptor& d) { d.deltas[1].file_url += u"x"; }, false,
       ReleaseVerdict::kAccepted},
      {"size changed", [](UpdateDescriptor& d) { d.deltas[0].size -= 1; }, false,
       ReleaseVerdict::kAccepted},
      {"sha256 changed", [](UpdateDescriptor& d) { d.deltas[1].sha256[63] = u'c'; }, false,
       ReleaseVerdict::kAccepted},
      {"order changed", [](UpdateDescriptor& d) { std::swap(d.deltas[0], d.deltas[1]); }, false,
       ReleaseVerdict::kAccepted},
      {"one dropped", [](UpdateDescriptor& d) { d.deltas.pop_back(); }, false,
       ReleaseVerdict::kAccepted},
      {"one added", [](UpdateDescriptor& d) { d.deltas.push_back(d.deltas[0]); }, false,
       ReleaseVerdict::kAccepted},
      {"no deltas_signature", [](UpdateDescriptor& d) { d.deltas_signature.clear(); }, false,
       ReleaseVerdict::kAccepted},
      {"deltas_signature malformed", [](UpdateDescriptor& d) { d.deltas_signature[3] = u'*'; },
       false, ReleaseVerdict::kAccepted},
      {"release's signature in its place",
       [](UpdateDescriptor& d) { d.deltas_signature = d.signature; }, false,
       ReleaseVerdict::kAccepted},
      // The deltas belong to one release: moved to another, they do not verify.
      {"release's id changed", [](UpdateDescriptor& d) { d.id = 43; }, false,
       ReleaseVerdict::kNotByConfiguredKey},
      {"package hash changed", [](UpdateDescriptor& d) { d.sha256[0] = u'8'; }, false,
       ReleaseVerdict::kNotByConfiguredKey},
  };
  // Each case signs afresh and applies one change. It then checks the deltas signature against the
  // trusted keys, a stranger's key and an empty list, and the release signature on its own.
  // Changes to deltas alone leave the release accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateDescriptor d = ReleaseWithDeltas();
    ASSERT_TRUE(SignRelease(d, kKey));
    EXPECT_FALSE(d.deltas_signature.empty());
    c.change(d);
    EXPECT_EQ(CheckReleaseDeltas(d, keys), c.deltas_verify);
    EXPECT_FALSE(CheckReleaseDeltas(d, {PublicKeyOf(Seed(7))}));
    EXPECT_FALSE(CheckReleaseDeltas(d, {}));
    EXPECT_EQ(CheckRelease(d, keys, std::nullopt), c.release);
  }

  // With the deltas present the release's signature is the one it has without them.
  UpdateDescriptor plain = Release();
  UpdateDescriptor with = ReleaseWithDeltas();
  ASSERT_TRUE(SignRelease(plain, kKey));
  ASSERT_TRUE(SignRelease(with, kKey));
  // The release signature ignores deltas, so the same key gives both descriptors identical
  // signatures.
  EXPECT_EQ(with.signature, plain.signature);
  EXPECT_TRUE(plain.deltas_signature.empty());
  EXPECT_FALSE(CheckReleaseDeltas(plain, keys));
  // A text that cannot be signed inside a delta: neither signature is made.
  with.deltas[0].file_url += static_cast<char16_t>(0xD800);
  with.signature.clear();
  EXPECT_FALSE(SignRelease(with, kKey));
  EXPECT_TRUE(with.signature.empty());
}

TEST(ReleaseSignatureTest, ReasonsSayWhy) {
  UpdateDescriptor d = Release();
  EXPECT_EQ(DescribeVerdict(ReleaseVerdict::kSignatureMissing, d, std::nullopt),
            "signature missing");
  EXPECT_EQ(DescribeVerdict(ReleaseVerdict::kNotByConfiguredKey, d, std::nullopt),
            "signature not by a configured key");
  // Only this verdict uses the descriptor and the installed id: 42 from Release and the 50 passed
  // in.
  EXPECT_EQ(DescribeVerdict(ReleaseVerdict::kOlderThanInstalled, d, 50),
            "release 42 is older than the installed release 50");
}

}  // namespace
}  // namespace halvex
