/*
 * Exercises the release tool end to end through RunReleaseTool and a helper that captures what the
 * tool prints. It covers packing, the descriptor that ParseUpdateDescriptor reads back, the backup
 * list, and the manifest carried in the package. It also covers refusal of reserved names and
 * links, exit codes for bad arguments, and generating, reading and signing with secret keys. Usage
 * errors are expected as exit code 2 and failures while working as 1; each test works in its own
 * temporary folder.
 */
#include "halvex-pack/release_pack.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/file_util.h"
#include "common/platform.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "halvex-pack/pack_test_support.h"
#include "halvex-pack/secret_key_file.h"
#include "release/release_manifest.h"
#include "release/release_signature.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"
#include "zip/zip_file.h"

namespace halvex {
namespace {

// The installation shares version.txt, res and the two non-ASCII names with the release. It lacks
// new.txt and adds settings.ini, which the release lacks, so a backup list can show both kinds of
// exclusion.
class ReleaseToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_ = dir_.Child(u"release");
    install_ = dir_.Child(u"install");
    for (const auto& f : {release_, release_ + u"/res", install_, install_ + u"/res"})
      ASSERT_TRUE(CreateFolder(f));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/version.txt", "2.0"));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/res/logo.txt", "logo"));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/new.txt", "new"));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/\u4e2d.txt", "wide name"));
    ASSERT_TRUE(test::WriteFileBytes(release_ + u"/caf\u00e9.txt", "latin-1 name"));
    ASSERT_TRUE(test::WriteFileBytes(install_ + u"/version.txt", "1.0"));
    ASSERT_TRUE(test::WriteFileBytes(install_ + u"/\u4e2d.txt", "old"));
    ASSERT_TRUE(test::WriteFileBytes(install_ + u"/caf\u00e9.txt", "old"));
    ASSERT_TRUE(test::WriteFileBytes(install_ + u"/settings.ini", "mine"));
  }

  test::ScopedTempDir dir_;
  std::u16string release_, install_;
};

TEST_F(ReleaseToolTest, PacksDescribesAndSuggestsTheBackupList) {
  std::u16string package = dir_.Child(u"main.zip");
  std::u16string descriptor = dir_.Child(u"d.json");
  std::u16string list = dir_.Child(u"updater.bin");
  // The descriptor goes to a file here, and the backup list is written only because --installation
  // is given too.
  ASSERT_EQ(RunReleaseTool({u"--release", release_, u"--output", package, u"--url",
                            u"https://dl.example/r/main.zip", u"--version", u"2.0",
                            u"--description", u"\u66f4\u65b0 \"quoted\"", u"--id", u"42",
                            u"--force", u"--descriptor", descriptor, u"--installation", install_,
                            u"--backup-list", list}),
            0);
  std::string json;
  ASSERT_TRUE(test::ReadFileBytes(descriptor, json));
  // What the tool writes, the updater reads back to the same release.
  UpdateDescriptor d;
  // Parsing the written JSON back shows that the quotes and the non-ASCII text in the description
  // survive escaping.
  ASSERT_TRUE(ParseUpdateDescriptor(json, d)) << json;
  EXPECT_EQ(d.file_url, u"https://dl.example/r/main.zip");
  EXPECT_EQ(d.version, u"2.0");
  EXPECT_EQ(d.description, u"\u66f4\u65b0 \"quoted\"");
  EXPECT_EQ(d.id, 42);
  EXPECT_TRUE(d.is_force);
  EXPECT_EQ(static_cast<uint32_t>(d.size), GetFileSizeByPath(package));
  EXPECT_EQ(WideToUtf8(d.sha256), Sha256FileHex(package));

  // The package extracts to the release's own tree.
  test::ScopedTempDir out;
  CZipFile zip;
  // Unzipping into another folder shows that entries keep their subfolder and their non-ASCII
  // names.
  ASSERT_TRUE(zip.Unzip(package, out.path(), nullptr));
  std::string bytes;
  ASSERT_TRUE(test::ReadFileBytes(out.path() + u"/res/logo.txt", bytes));
  EXPECT_EQ(bytes, "logo");
  ASSERT_TRUE(test::ReadFileBytes(out.path() + u"/\u4e2d.txt", bytes));
  EXPECT_EQ(bytes, "wide name");

  // Only names the installation already has, one byte per character where they fit one,
  // else as UTF-8, which the updater takes when the byte-wise reading names nothing.
  ASSERT_TRUE(test::ReadFileBytes(list, bytes));
  // The names are sorted c < r < v < U+4E2D. In café every character fits a byte, so é is written
  // as E9, while U+4E2D does not and is written as its UTF-8 E4 B8 AD. new.txt is left out as not
  // installed, and settings.ini as not in the release.
  EXPECT_EQ(bytes, "caf\xE9.txt\r\nres\r\nversion.txt\r\n\xE4\xB8\xAD.txt\r\n");
}

// A name goes into the list only in a form the updater reads back as that name.
TEST_F(ReleaseToolTest, TheBackupListHoldsOnlyNamesThatReadBackAsThemselves) {
  // The look-alike is what é's UTF-8 bytes C3 A9 name when read one byte per character. éx.txt is
  // written as the single byte E9, so the look-alike is harmless and the file is listed. U+4E2D is
  // written as E4 B8 AD, whose byte-wise reading is installed, so it is skipped.
  struct Case {
    const char* name;
    std::u16string file;        // in the release and the installation
    std::u16string other;       // in the installation only (empty: none)
    bool listed;
  } const cases[] = {
      {"latin-1", u"caf\u00e9.ini", u"", true},
      {"chinese", u"\u8bf4\u660e.txt", u"", true},
      {"latin-1 beside its utf-8 look-alike", u"\u00e9x.txt", u"\u00c3\u00a9x.txt", true},
      {"chinese whose byte-wise reading is installed", u"\u4e2d", u"\u00e4\u00b8\u00ad",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTempDir tmp;
    const std::u16string release = tmp.Child(u"r"), install = tmp.Child(u"i");
    ASSERT_TRUE(CreateFolder(release) && CreateFolder(install));
    ASSERT_TRUE(test::WriteFileBytes(release + u"/" + c.file, "new"));
    ASSERT_TRUE(test::WriteFileBytes(install + u"/" + c.file, "old"));
    if (!c.other.empty()) {
      ASSERT_TRUE(test::WriteFileBytes(install + u"/" + c.other, "other"));
    }
    std::vector<std::u16string> skipped;
    std::vector<std::u16string> lines = SuggestBackupList(release, install, skipped);
    // Each case expects the file in exactly one of the two vectors.
    EXPECT_EQ(lines, c.listed ? std::vector<std::u16string>{c.file} : std::vector<std::u16string>{});
    EXPECT_EQ(skipped, c.listed ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.file});
  }
  // é fits a byte and becomes E9, while U+8BF4 does not and comes out as its UTF-8 E8 AF B4, each
  // line ending in \r\n.
  EXPECT_EQ(BackupListBytes({u"caf\u00e9", u"\u8bf4"}), "caf\xE9\r\n\xE8\xAF\xB4\r\n");
}

// Every package carries the release's manifest as its last entry: every file of the tree, at
// any depth and with any name, with its size, hash and mode; one the folder already holds is
// replaced, never packed as it is.
TEST_F(ReleaseToolTest, ThePackageCarriesTheReleaseManifest) {
  // Only the copy at the root has the reserved name; the one written into sub below is an ordinary
  // file and must appear in the manifest.
  ASSERT_TRUE(test::WriteFileBytes(release_ + u"/release-manifest.json", "stale"));
  ASSERT_TRUE(CreateFolder(release_ + u"/res/\u00e9t\u00e9"));
  ASSERT_TRUE(test::WriteFileBytes(release_ + u"/res/\u00e9t\u00e9/\u6570\u636e.bin",
                                   std::string("\0\1\2", 3)));
  ASSERT_TRUE(test::WriteFileBytes(release_ + u"/empty.txt", ""));
  ASSERT_TRUE(CreateFolder(release_ + u"/sub"));
  ASSERT_TRUE(test::WriteFileBytes(release_ + u"/sub/release-manifest.json", "not the root's"));
  std::u16string package = dir_.Child(u"main.zip");
  ASSERT_EQ(RunReleaseTool({u"--release", release_, u"--output", package, u"--url",
                            u"http://h/main.zip", u"--id", u"77"}),
            0);
  test::ParsedArchive archive = test::ParseArchiveFile(package);
  ASSERT_FALSE(archive.entries.empty());
  const test::ParsedEntry& last = archive.entries.back();
  ASSERT_EQ(last.name, "release-manifest.json");
  // Counting entries by name would catch the stale root copy being packed alongside the generated
  // one.
  size_t manifests = 0;
  for (const test::ParsedEntry& e : archive.entries)
    manifests += e.name == "release-manifest.json";
  EXPECT_EQ(manifests, 1u);
  // The entry may be stored or deflated, so it is inflated only when its method is 8.
  std::string text = last.method == 8 ? test::InflateRaw(last.data) : last.data;
  ReleaseManifest manifest;
  ASSERT_TRUE(ParseReleaseManifest(text, manifest)) << text;
  // Serializing the parsed manifest again must give exactly the packed text, so what is packed is
  // already in canonical form.
  EXPECT_EQ(text, ManifestJson(manifest));  // canonical
  EXPECT_EQ(manifest.id, 77);
  struct Case {
    std::string path;
    // There are eight cases: the fixture's five files plus the three added above, with the root
    // release-manifest.json left out. They are in sorted order, and for these names byte order and
    // code-unit order agree.
    std::string bytes;
  } const cases[] = {
      {"caf\xc3\xa9.txt", "latin-1 name"},
      {"empty.txt", ""},
      {"new.txt", "new"},
      {"res/logo.txt", "logo"},
      {"res/\xc3\xa9t\xc3\xa9/\xe6\x95\xb0\xe6\x8d\xae.bin", std::string("\0\1\2", 3)},
      {"sub/release-manifest.json", "not the root's"},
      {"version.txt", "2.0"},
      {"\xe4\xb8\xad.txt", "wide name"},
  };
  ASSERT_EQ(manifest.files.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    const ManifestFile& file = manifest.files[i];
    EXPECT_EQ(WideToUtf8(file.path), c.path);
    EXPECT_EQ(file.size, c.bytes.size());
    // The hash is checked against the release's own file, which ties each entry to the bytes on
    // disk.
    EXPECT_EQ(file.sha256, Sha256FileHex(release_ + u"/" + file.path));
    // None of these files was made runnable, so every one is expected at 0644.
    EXPECT_EQ(file.mode, 0644u);
  }
  // Extracted, it lands at the installation's root like any file.
  test::ScopedTempDir out;
  CZipFile zip;
  ASSERT_TRUE(zip.Unzip(package, out.path(), nullptr));
  ReleaseManifest installed;
  std::string hash;
  // Reading the manifest back from the extracted root and comparing hashes shows the extracted
  // file has the same bytes as the packed entry.
  ASSERT_TRUE(ReadInstalledManifest(out.path(), installed, hash));
  EXPECT_EQ(hash, ManifestHash(text));
}

// What a package could not carry faithfully is refused, and nothing is written.
TEST_F(ReleaseToolTest, RefusesNamesTheUpdaterReservesAndLinks) {
  // The link cases point at this folder, which lies outside the release.
  ASSERT_TRUE(CreateFolder(dir_.Child(u"elsewhere")));
  ASSERT_TRUE(test::WriteFileBytes(dir_.Child(u"elsewhere/secret.txt"), "outside"));
  struct Case {
    const char* name;
    std::u16string path;  // below the release
    bool link;            // a link to a folder outside the release instead of a file
    int code;
  } const cases[] = {
      {"temporary name of an extraction", u"a.txt.halvex-new", false, 1},
      {"old copy of a replaced file", u"res/b.dll.halvex-old", false, 1},
      {"extraction in progress", u"c.halvex-extracting", false, 1},
      {"replaced file", u"d.halvex-replaced", false, 1},
      {"the suffix in another case", u"e.HALVEX-NEW", false, 1},
      {"a delta's control file at the root", u"halvex-delta.json", false, 1},
      {"a delta's control file below the root is a file like any", u"res/halvex-delta.json", false,
       0},
      {"a link to a folder", u"res/linked", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string where = release_ + u"/" + c.path;
    if (c.link)
      ASSERT_TRUE(test::MakeSymbolicLink(where, WideToUtf8(dir_.Child(u"elsewhere"))));
    else
      ASSERT_TRUE(test::WriteFileBytes(where, "x"));
    std::u16string package = dir_.Child(u"main.zip");
    EXPECT_EQ(RunReleaseTool(
                  {u"--release", release_, u"--output", package, u"--url", u"http://h/main.zip"}),
              c.code);
    // A refused run leaves no package, and the accepted run's package is removed before the next
    // case.
    EXPECT_EQ(FileExists(package), c.code == 0);
    RemoveFile(package);
    if (c.link)
      test::RemoveTree(where);
    else
      ASSERT_TRUE(RemoveFile(where));
    // The outside file is written again so that every case starts with it in place.
    ASSERT_TRUE(test::WriteFileBytes(dir_.Child(u"elsewhere/secret.txt"), "outside"));
  }
}

TEST_F(ReleaseToolTest, ClearErrorsForBadArguments) {
  std::u16string url = u"http://h/main.zip";
  struct Case {
    const char* name;
    std::vector<std::u16string> args;
    int code;
  } cases[] = {
      {"no release", {u"--url", url}, 2},
      {"no url", {u"--release", release_}, 2},
      {"unknown argument", {u"--release", release_, u"--url", url, u"--bogus"}, 2},
      {"value missing", {u"--release", release_, u"--url"}, 2},
      {"missing folder", {u"--release", dir_.Child(u"nope"), u"--url", url}, 1},
      {"empty folder", {u"--release", dir_.Child(u"empty"), u"--url", url}, 1},
      {"unwritable output",
       {u"--release", release_, u"--url", url, u"--output", dir_.Child(u"no/such/main.zip")},
       1},
      {"list without installation",
       {u"--release", release_, u"--url", url, u"--backup-list", dir_.Child(u"l")}, 2},
  };
  // The folder is created only now, after the cases were built, so "empty" exists with nothing in
  // it while "nope" never exists.
  ASSERT_TRUE(CreateFolder(dir_.Child(u"empty")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunReleaseTool(c.args), c.code);
  }
}

// The public key keygen prints, as the updater's build takes it.
std::vector<ReleasePublicKey> KeygenKeys(const std::string& printed) {
  std::vector<ReleasePublicKey> keys;
  // Together, the length check and ParseReleaseKeys pin the printed output to a single key line.
  EXPECT_EQ(printed.size(), 45u) << printed;  // one base64 line
  EXPECT_TRUE(ParseReleaseKeys(printed, keys)) << printed;
  EXPECT_EQ(keys.size(), 1u);
  return keys;
}

TEST_F(ReleaseToolTest, TheKeygenKeyVerifiesWhatSignSigned) {
  std::u16string key = dir_.Child(u"release.key");
  std::string printed;
  // keygen stores the secret key in the file and prints the matching public key, which must equal
  // PublicKeyOf the secret read back.
  ASSERT_EQ(test::RunPrintingTool({u"keygen", u"--secret-key", key}, printed), 0);
  std::vector<ReleasePublicKey> keys = KeygenKeys(printed);
  ReleaseSecretKey secret;
  std::string error;
  ASSERT_TRUE(ReadSecretKeyFile(key, secret, error)) << error;
  EXPECT_EQ(keys, std::vector<ReleasePublicKey>{PublicKeyOf(secret)});

  std::u16string package = dir_.Child(u"main.zip");
  // With --sign and no --descriptor, the descriptor JSON is what the tool prints, so it is parsed
  // from printed.
  ASSERT_EQ(test::RunPrintingTool({u"--release", release_, u"--output", package, u"--url",
                         u"https://dl.example/r/main.zip", u"--version", u"2.0", u"--id", u"9",
                         u"--description", u"\u66f4\u65b0", u"--sign", key},
                        printed),
            0);
  UpdateDescriptor d;
  ASSERT_TRUE(ParseUpdateDescriptor(printed, d)) << printed;
  EXPECT_FALSE(d.signature.empty()) << printed;
  EXPECT_EQ(WideToUtf8(d.sha256), Sha256FileHex(package));
  EXPECT_EQ(CheckRelease(d, keys, std::nullopt), ReleaseVerdict::kAccepted);
  // Passing 10 as the installed id makes this release, id 9, older than the installation, and
  // CheckRelease reports it as such.
  EXPECT_EQ(CheckRelease(d, keys, 10), ReleaseVerdict::kOlderThanInstalled);

  // Another key's release is not this key's.
  std::u16string other = dir_.Child(u"other.key");
  ASSERT_EQ(test::RunPrintingTool({u"keygen", u"--secret-key", other}, printed), 0);
  std::vector<ReleasePublicKey> other_keys = KeygenKeys(printed);
  EXPECT_NE(other_keys, keys);
  EXPECT_EQ(CheckRelease(d, other_keys, std::nullopt), ReleaseVerdict::kNotByConfiguredKey);
  // Unsigned, the same release has no signature at all.
  ASSERT_EQ(test::RunPrintingTool({u"--release", release_, u"--output", package, u"--url",
                         u"https://dl.example/r/main.zip"},
                        printed),
            0);
  ASSERT_TRUE(ParseUpdateDescriptor(printed, d));
  EXPECT_EQ(CheckRelease(d, keys, std::nullopt), ReleaseVerdict::kSignatureMissing);
}

TEST_F(ReleaseToolTest, KeygenKeepsAnExistingKeyUnlessForced) {
  std::u16string key = dir_.Child(u"release.key");
  std::string printed, first_key, bytes;
  ASSERT_EQ(test::RunPrintingTool({u"keygen", u"--secret-key", key}, first_key), 0);
  std::string first_bytes;
  ASSERT_TRUE(test::ReadFileBytes(key, first_bytes));

  // A second keygen on the same path returns 1, prints nothing and leaves the file's bytes as they
  // were.
  EXPECT_EQ(test::RunPrintingTool({u"keygen", u"--secret-key", key}, printed), 1);
  EXPECT_EQ(printed, "");
  ASSERT_TRUE(test::ReadFileBytes(key, bytes));
  EXPECT_EQ(bytes, first_bytes);

  // With --force a new key replaces the old one, both printed and stored.
  ASSERT_EQ(test::RunPrintingTool({u"keygen", u"--secret-key", key, u"--force"}, printed), 0);
  EXPECT_NE(printed, first_key);
  ASSERT_TRUE(test::ReadFileBytes(key, bytes));
  EXPECT_NE(bytes, first_bytes);
  ReleaseSecretKey secret;
  std::string error;
  ASSERT_TRUE(ReadSecretKeyFile(key, secret, error)) << error;
  EXPECT_EQ(KeygenKeys(printed), std::vector<ReleasePublicKey>{PublicKeyOf(secret)});
  // Nothing is left beside it.
  EXPECT_FALSE(FileExists(key + u".new"));
}

TEST_F(ReleaseToolTest, SigningNeedsAKeyAndWritesNothingWithoutOne) {
  std::u16string package = dir_.Child(u"main.zip");
  std::u16string not_a_key = dir_.Child(u"not.key");
  // The header is right, but the second line is too short to be a key.
  ASSERT_TRUE(test::WriteFileBytes(not_a_key, "halvex-release-secret-key-v1\nshort\n"));
  struct Case {
    const char* name;
    std::vector<std::u16string> args;
    int code;
  } cases[] = {
      {"keygen without a file", {u"keygen"}, 2},
      {"keygen with an unknown argument", {u"keygen", u"--secret-key", dir_.Child(u"k"), u"-x"},
       2},
      {"keygen into a missing folder", {u"keygen", u"--secret-key", dir_.Child(u"no/k")}, 1},
      {"sign with a missing key",
       {u"--release", release_, u"--url", u"http://h/p.zip", u"--output", package, u"--sign",
        dir_.Child(u"missing.key")},
       1},
      {"sign with something else",
       {u"--release", release_, u"--url", u"http://h/p.zip", u"--output", package, u"--sign",
        not_a_key},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string printed;
    EXPECT_EQ(test::RunPrintingTool(c.args, printed), c.code);
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(FileExists(package));
  }
}

// The key file is text an editor may have touched: either line end reads, nothing else does.
TEST(SecretKeyFileTest, ReadsOnlyWhatKeygenWrites) {
  test::ScopedTempDir dir;
  ReleaseSecretKey secret;
  // A fixed key gives a known base64 line that each case can embed.
  secret.fill(7);
  std::string line = ToBase64(secret.data(), secret.size());
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"halvex-release-secret-key-v1\n" + line + "\n", true},
      {"halvex-release-secret-key-v1\r\n" + line + "\r\n", true},
      {"halvex-release-secret-key-v1\n" + line, true},
      {"halvex-release-secret-key-v2\n" + line + "\n", false},
      {line + "\n", false},
      {"halvex-release-secret-key-v1\n" + line + "\nmore\n", false},
      {"halvex-release-secret-key-v1\n" + line.substr(4) + "\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::u16string path = dir.Child(u"k");
    ASSERT_TRUE(test::WriteFileBytes(path, c.text));
    ReleaseSecretKey read;
    // read starts different from secret, so equality after a successful read shows the file's key
    // was stored into it.
    read.fill(0);
    std::string error;
    EXPECT_EQ(ReadSecretKeyFile(path, read, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(read, secret);
    }
  }
}

}  // namespace
}  // namespace halvex
