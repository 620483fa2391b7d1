#include "halvex-pack/delta_pack.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "halvex-pack/pack_test_support.h"
#include "halvex-pack/release_pack.h"
#include "halvex-pack/release_tree.h"
#include "release/delta_control.h"
#include "release/release_manifest.h"
#include "release/release_signature.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"

namespace halvex {
namespace {

using Tree = std::map<std::string, std::string>;

// Only the files of a tree read by test::ReadTree (folders end in '/').
Tree FilesOf(const Tree& tree) {
  Tree files;
  for (const auto& [name, bytes] : tree) {
    if (name.empty() || name.back() != '/')
      files[name] = bytes;
  }
  return files;
}

std::string EntryContent(const test::ParsedEntry& entry) {
  return entry.method == 8 ? test::InflateRaw(entry.data) : entry.data;
}

// What a zstd patch entry decodes to against |base|, straight through libzstd: the frame made
// with the old file as its prefix, the window as large as the frame asks.
bool DecodePatch(const std::string& frame, const std::string& base, std::string& decoded) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  bool ok =
      dctx != nullptr &&
      !ZSTD_isError(ZSTD_DCtx_setParameter(
          dctx, ZSTD_d_windowLogMax, ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound)) &&
      !ZSTD_isError(ZSTD_DCtx_refPrefix(dctx, base.data(), base.size()));
  decoded.clear();
  ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
  std::string out(ZSTD_DStreamOutSize(), '\0');
  size_t status = 1;
  while (ok && status != 0) {
    ZSTD_outBuffer o = {&out[0], out.size(), 0};
    status = ZSTD_decompressStream(dctx, &o, &in);
    ok = !ZSTD_isError(status) && (o.pos != 0 || in.pos < in.size || status == 0);
    decoded.append(out, 0, o.pos);
  }
  ZSTD_freeDCtx(dctx);
  return ok && in.pos == in.size;
}

// The old tree with the delta applied, as an updater would: patches against the old file at
// the entry's path, whole entries written, the removals done. Fails the test on anything the
// package gets wrong on the way (order, CRCs, sizes, the control file).
Tree ApplyDelta(const Tree& old_tree, const test::ParsedArchive& delta, DeltaControl& control) {
  Tree tree = old_tree;
  EXPECT_FALSE(delta.entries.empty());
  if (delta.entries.empty())
    return tree;
  EXPECT_EQ(delta.entries.front().name, kDeltaControlName);
  EXPECT_EQ(delta.entries.back().name, WideToUtf8(kReleaseManifestName));
  EXPECT_TRUE(ParseDeltaControl(EntryContent(delta.entries.front()), control));
  for (size_t i = 1; i < delta.entries.size(); ++i) {
    const test::ParsedEntry& e = delta.entries[i];
    SCOPED_TRACE(e.name);
    std::string content;
    if (e.method == kZstdPatchMethod) {
      auto base = old_tree.find(e.name);
      EXPECT_NE(base, old_tree.end());
      EXPECT_TRUE(DecodePatch(e.data, base == old_tree.end() ? "" : base->second, content));
    } else {
      content = EntryContent(e);
    }
    EXPECT_EQ(test::Crc32(content), e.crc);
    EXPECT_EQ(content.size(), e.uncompressed_size);
    tree[e.name] = content;
  }
  for (const std::u16string& path : control.remove)
    tree.erase(WideToUtf8(path));
  return tree;
}

const ManifestFile* Find(const ReleaseManifest& manifest, const std::string& path) {
  for (const ManifestFile& file : manifest.files) {
    if (WideToUtf8(file.path) == path)
      return &file;
  }
  return nullptr;
}

class DeltaPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = dir_.Child(u"old");
    new_ = dir_.Child(u"new");
    std::string big = test::TextBytes(300 * 1024, 1);
    std::string changed_big = big;
    for (size_t at = 1000; at < changed_big.size(); at += 40000)
      changed_big.replace(at, 6, "CHANGE");
    std::string lib = test::TextBytes(40 * 1024, 2);
    std::string tool = test::TextBytes(8 * 1024, 3);
    std::string moved = test::TextBytes(9000, 4);
    test::WriteTree(old_, {{"same.txt", "unchanged"},
                           {"big.js", big},
                           {"small.txt", "abc"},
                           {"gone.txt", "dropped by the new release"},
                           {"old-name.dat", moved},
                           {"tool.sh", tool},
                           {"emptied.txt", "x"},
                           {"sub/deep/lib.js", lib},
                           {"sub/kept.txt", "kept"}});
    test::WriteTree(new_,
                    {{"same.txt", "unchanged"},
                     {"big.js", changed_big},
                     {"small.txt", "xyz"},
                     {"new-name.dat", moved},
                     {"tool.sh", tool},
                     {"emptied.txt", ""},
                     {"new-empty.txt", ""},
                     {"new/\xe4\xb8\xad\xe6\x96\x87.txt", "\xe6\x96\xb0"},
                     {"sub/deep/lib.js", lib.substr(0, 20000) + "inserted" + lib.substr(20000)},
                     {"sub/kept.txt", "kept"}});
  }

  test::ScopedTempDir dir_;
  std::u16string old_, new_;
};

enum class Kind { kAbsent, kPatch, kWhole, kRemoved };

// One old release, one new: every kind of change, each in the form that is smaller, and the
// old tree plus the delta gives the new tree byte for byte. The old release is given both as
// its package and as a folder holding its manifest (whose tool.sh is marked runnable there, so
// the new release changes only its mode).
TEST_F(DeltaPackTest, EveryKindOfChangeAppliesBackToTheNewTree) {
  const std::u16string url = u"https://dl.example/r/main.zip?channel=beta";
  std::string printed;
  // The old release as a package.
  ASSERT_EQ(RunReleaseTool({u"--release", old_, u"--url", url, u"--output", dir_.Child(u"old.zip"),
                            u"--id", u"1"}),
            0);
  // The old release as a folder with its manifest, tool.sh runnable.
  ReleaseManifest old_manifest;
  std::string error;
  ASSERT_TRUE(BuildReleaseManifest(old_, 1, old_manifest, error)) << error;
  for (ManifestFile& file : old_manifest.files) {
    if (file.path == u"tool.sh")
      file.mode = 0755;
  }
  ASSERT_TRUE(test::WriteFileBytes(ReleaseManifestPathFor(old_), ManifestJson(old_manifest)));
  const Tree old_tree = FilesOf(test::ReadTree(old_));

  struct Variant {
    const char* name;
    std::u16string previous;
    bool mode_changed;
  } const variants[] = {
      {"package", dir_.Child(u"old.zip"), false},
      {"folder", old_, true},
  };
  struct Case {
    const char* path;
    Kind kind;
  } const cases[] = {
      {"same.txt", Kind::kAbsent},
      {"sub/kept.txt", Kind::kAbsent},
      {"big.js", Kind::kPatch},
      {"sub/deep/lib.js", Kind::kPatch},
      // Three bytes: deflated whole beats any zstd frame.
      {"small.txt", Kind::kWhole},
      {"emptied.txt", Kind::kWhole},
      {"new-empty.txt", Kind::kWhole},
      {"new/\xe4\xb8\xad\xe6\x96\x87.txt", Kind::kWhole},
      // A rename is a new file and a removal.
      {"new-name.dat", Kind::kWhole},
      {"old-name.dat", Kind::kRemoved},
      {"gone.txt", Kind::kRemoved},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::u16string package = dir_.Child(u"out/main.zip");
    ASSERT_TRUE(CreateFolder(dir_.Child(u"out")));
    ASSERT_EQ(test::RunPrintingTool({u"--release", new_, u"--url", url, u"--output", package,
                                     u"--id", u"2", u"--previous", v.previous},
                                    printed),
              0);
    UpdateDescriptor d;
    ASSERT_TRUE(ParseUpdateDescriptor(printed, d)) << printed;
    ASSERT_EQ(d.deltas.size(), 1u) << printed;

    // The new manifest: the one the full package carries.
    test::ParsedArchive full = test::ParseArchiveFile(package);
    ASSERT_FALSE(full.entries.empty());
    EXPECT_EQ(full.entries.back().name, "release-manifest.json");
    const std::string new_manifest_text = EntryContent(full.entries.back());
    std::string old_manifest_text;
    if (v.mode_changed) {
      ASSERT_TRUE(test::ReadFileBytes(ReleaseManifestPathFor(old_), old_manifest_text));
    } else {
      test::ParsedArchive old_package = test::ParseArchiveFile(dir_.Child(u"old.zip"));
      old_manifest_text = EntryContent(old_package.entries.back());
    }
    const std::string base = ManifestHash(old_manifest_text);

    // Named and described as the descriptor says.
    const std::u16string delta_name = u"main-delta-" + Utf8ToWide(base.substr(0, 16)) + u".zip";
    const std::u16string delta_path = dir_.Child(u"out/" + delta_name);
    EXPECT_EQ(WideToUtf8(d.deltas[0].base), base);
    EXPECT_EQ(d.deltas[0].file_url, u"https://dl.example/r/" + delta_name + u"?channel=beta");
    EXPECT_EQ(static_cast<uint32_t>(d.deltas[0].size), GetFileSizeByPath(delta_path));
    EXPECT_EQ(WideToUtf8(d.deltas[0].sha256), Sha256FileHex(delta_path));

    test::ParsedArchive delta = test::ParseArchiveFile(delta_path);
    DeltaControl control;
    Tree applied = ApplyDelta(old_tree, delta, control);
    Tree expected = FilesOf(test::ReadTree(new_));
    expected["release-manifest.json"] = new_manifest_text;
    applied["release-manifest.json"] = EntryContent(delta.entries.back());
    EXPECT_EQ(test::TreeDifference(applied, expected), "");
    EXPECT_EQ(control.base, base);
    EXPECT_EQ(control.target, ManifestHash(new_manifest_text));

    ReleaseManifest new_manifest;
    ASSERT_TRUE(ParseReleaseManifest(new_manifest_text, new_manifest));
    std::map<std::string, const test::ParsedEntry*> entries;
    for (const test::ParsedEntry& e : delta.entries)
      entries[e.name] = &e;
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"tool.sh", v.mode_changed ? Kind::kPatch : Kind::kAbsent});
    for (const Case& c : all) {
      SCOPED_TRACE(c.path);
      auto entry = entries.find(c.path);
      const DeltaPatch* patch = nullptr;
      for (const DeltaPatch& p : control.patches) {
        if (WideToUtf8(p.path) == c.path)
          patch = &p;
      }
      bool removed = false;
      for (const std::u16string& r : control.remove)
        removed = removed || WideToUtf8(r) == c.path;
      EXPECT_EQ(entry != entries.end(), c.kind == Kind::kPatch || c.kind == Kind::kWhole);
      EXPECT_EQ(patch != nullptr, c.kind == Kind::kPatch);
      EXPECT_EQ(removed, c.kind == Kind::kRemoved);
      if (entry != entries.end()) {
        EXPECT_EQ(entry->second->method == kZstdPatchMethod, c.kind == Kind::kPatch);
        // The mode the new manifest gives, as a file entry carries it: a regular file its owner
        // reads and writes, and runs when the manifest says 0755.
        EXPECT_EQ(entry->second->external_attributes >> 16,
                  0100600u | (Find(new_manifest, c.path)->mode & 0100));
      }
      if (patch != nullptr) {
        const ManifestFile* was = Find(old_manifest, c.path);
        const ManifestFile* now = Find(new_manifest, c.path);
        ASSERT_TRUE(was != nullptr && now != nullptr);
        EXPECT_EQ(patch->base_sha256, was->sha256);
        EXPECT_EQ(patch->sha256, now->sha256);
        EXPECT_EQ(patch->size, now->size);
        // A patch is there because it is the smaller form.
        EXPECT_LT(entry->second->data.size(), test::DeflateRaw(expected[c.path]).size());
      }
    }
    EXPECT_EQ(control.patches.size() + control.remove.size(), (v.mode_changed ? 3u : 2u) + 2u);
    test::RemoveTree(dir_.Child(u"out"));
  }
}

// --previous must name a release whose files are what its manifest says.
TEST_F(DeltaPackTest, RefusesEarlierReleasesThatAreNotWhatTheirManifestSays) {
  ReleaseManifest manifest;
  std::string error;
  ASSERT_TRUE(BuildReleaseManifest(old_, 1, manifest, error)) << error;
  ASSERT_TRUE(test::WriteFileBytes(ReleaseManifestPathFor(old_), ManifestJson(manifest)));
  ASSERT_TRUE(CreateFolder(dir_.Child(u"plain")));
  ASSERT_TRUE(test::WriteFileBytes(dir_.Child(u"plain/a.txt"), "a"));
  ASSERT_TRUE(test::WriteFileBytes(dir_.Child(u"not-a-package.zip"), "PK junk"));
  struct Case {
    const char* name;
    std::map<std::string, std::string> edits;  // files of the old folder rewritten
    std::vector<std::string> removed;
    std::u16string previous;
  } const cases[] = {
      {"a file changed", {{"sub/deep/lib.js", "edited by hand"}}, {}, old_},
      {"a file of the same size changed", {{"small.txt", "abd"}}, {}, old_},
      {"a file missing", {}, {"gone.txt"}, old_},
      {"a folder without a manifest", {}, {}, dir_.Child(u"plain")},
      {"not a package", {}, {}, dir_.Child(u"not-a-package.zip")},
      {"nothing there", {}, {}, dir_.Child(u"missing.zip")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteTree(old_, c.edits);
    for (const std::string& name : c.removed)
      ASSERT_TRUE(RemoveFile(old_ + u"/" + Utf8ToWide(name)));
    const std::u16string package = dir_.Child(u"main.zip");
    std::string printed;
    EXPECT_EQ(test::RunPrintingTool({u"--release", new_, u"--url", u"http://h/main.zip",
                                     u"--output", package, u"--previous", c.previous},
                                    printed),
              1);
    EXPECT_EQ(printed, "");
    // Nothing is written: neither the package nor a delta, nor the scratch folder.
    EXPECT_FALSE(FileExists(package));
    EXPECT_EQ(test::ReadTree(dir_.path()).count("main.zip-scratch/"), 0u);
    SetUp();  // the old tree as it was
    ASSERT_TRUE(test::WriteFileBytes(ReleaseManifestPathFor(old_), ManifestJson(manifest)));
  }
}

// Signed with --sign, the deltas carry their own signature by the same key.
TEST_F(DeltaPackTest, SignedReleasesSignTheirDeltas) {
  std::string printed;
  const std::u16string key = dir_.Child(u"release.key");
  ASSERT_EQ(test::RunPrintingTool({u"keygen", u"--secret-key", key}, printed), 0);
  std::vector<ReleasePublicKey> keys;
  ASSERT_TRUE(ParseReleaseKeys(printed, keys));
  ASSERT_EQ(RunReleaseTool({u"--release", old_, u"--url", u"http://h/main.zip", u"--output",
                            dir_.Child(u"old.zip")}),
            0);
  ASSERT_EQ(test::RunPrintingTool({u"--release", new_, u"--url", u"http://h/main.zip", u"--output",
                             dir_.Child(u"main.zip"), u"--id", u"5", u"--sign", key, u"--previous",
                             dir_.Child(u"old.zip")},
                            printed),
            0);
  UpdateDescriptor d;
  ASSERT_TRUE(ParseUpdateDescriptor(printed, d)) << printed;
  ASSERT_EQ(d.deltas.size(), 1u);
  EXPECT_EQ(CheckRelease(d, keys, std::nullopt), ReleaseVerdict::kAccepted);
  EXPECT_TRUE(CheckReleaseDeltas(d, keys));
  d.deltas[0].size += 1;
  EXPECT_FALSE(CheckReleaseDeltas(d, keys));
}

TEST(DeltaPackUrlTest, ReplacesOnlyTheFileName) {
  struct Case {
    std::u16string url;
    std::u16string expected;
  } const cases[] = {
      {u"https://h/r/main.zip", u"https://h/r/d.zip"},
      {u"https://h/r/main.zip?x=1/2#f", u"https://h/r/d.zip?x=1/2#f"},
      {u"main.zip", u"d.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.url));
    EXPECT_EQ(DeltaPackageUrl(c.url, u"d.zip"), c.expected);
  }
}

}  // namespace
}  // namespace halvex
