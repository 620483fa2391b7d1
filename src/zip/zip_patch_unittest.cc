// Extraction of delta packages: zstd patch entries applied against the installed files.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/strings.h"
#include "support/delta_test_package.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"
#include "zip/zip_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace halvex {
namespace {

using test::CraftedEntry;

constexpr char kControl[] = "halvex-delta.json";

// The release an installation holds before the delta, and the one the delta makes.
struct Release {
  std::map<std::string, std::string> files;
};

Release OldRelease() {
  Release r;
  // Several megabytes: the decoder lets go of the pages behind it as it goes, and what follows
  // still refers back into both files.
  r.files["app/lib.bin"] = test::TextBytes(3 * 1024 * 1024, 7);
  r.files["app/run.sh"] = "#!/bin/sh\necho run\n";
  r.files["app/grows"] = "";
  r.files["app/shrinks"] = "some bytes that go";
  return r;
}

Release NewRelease() {
  Release r = OldRelease();
  std::string& lib = r.files["app/lib.bin"];
  lib.replace(1000, 5, "PATCH");
  lib.insert(150 * 1024, test::TextBytes(2000, 8));
  lib.replace(2 * 1024 * 1024 + 77, 9, "LATE EDIT");
  r.files["app/grows"] = "now it has bytes";
  r.files["app/shrinks"] = "";
  r.files["app/added.txt"] = "a new file, whole";
  return r;
}

// Patch entries for every changed file (and run.sh, whose content stays and whose mode
// becomes executable), the new file whole, the control entry first.
std::vector<CraftedEntry> DeltaEntries(const Release& before, const Release& after) {
  std::vector<CraftedEntry> entries;
  entries.push_back({kControl, "{\"format\":1}\n", 0});
  for (const char* name : {"app/lib.bin", "app/run.sh", "app/grows", "app/shrinks"}) {
    entries.push_back(test::PatchEntry(name, before.files.at(name), after.files.at(name),
                                       std::string(name) == "app/run.sh" ? 0755 : 0644));
  }
  entries.push_back({"app/added.txt", after.files.at("app/added.txt"), 8, 0x81A40000});
  return entries;
}

std::shared_ptr<zip::PatchPlan> PlanFor(const Release& before, const Release& after) {
  auto plan = std::make_shared<zip::PatchPlan>();
  plan->control_entry = Utf8ToWide(kControl);
  for (const char* name : {"app/lib.bin", "app/run.sh", "app/grows", "app/shrinks"}) {
    zip::PatchTarget& target = plan->patches[Utf8ToWide(name)];
    target.base_sha256 = test::Sha256Hex(before.files.at(name));
    target.sha256 = test::Sha256Hex(after.files.at(name));
    target.size = after.files.at(name).size();
  }
  return plan;
}

class ZipPatchTest : public ::testing::Test {
 protected:
  std::u16string Path(const std::string& relative) const {
    return dir_.path() + u"/" + Utf8ToWide(relative);
  }
  test::ScopedTempDir dir_;
};

// Names only the extraction's bookkeeping uses; none may stay behind.
std::vector<std::string> Leftovers(const std::map<std::string, std::string>& tree) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : tree) {
    if (name.find(".halvex-") != std::string::npos)
      names.push_back(name);
  }
  return names;
}

TEST_F(ZipPatchTest, AppliesPatchesOnlyAgainstTheFilesTheyWereMadeFor) {
  const Release before = OldRelease();
  const Release after = NewRelease();
  const std::string user_bytes = "the user edited this file";

  enum class Base { kAsReleased, kModifiedByUser, kMissing, kLink };
  enum class Plan { kGiven, kNone, kWithoutLib, kWrongResultHash };
  struct Case {
    const char* name;
    Base base;
    Plan plan;
    bool corrupt;  // the lib's frame damaged in the middle
    bool expect_ok;
    // What app/lib.bin holds afterwards: "new", "old", "user" or "" (nothing there).
    const char* lib_after;
  };
  const Case cases[] = {
      {"patch applied", Base::kAsReleased, Plan::kGiven, false, true, "new"},
      {"base modified by the user", Base::kModifiedByUser, Plan::kGiven, false, false, "user"},
      {"base missing", Base::kMissing, Plan::kGiven, false, false, ""},
      {"corrupt patch", Base::kAsReleased, Plan::kGiven, true, false, "old"},
      {"wrong result hash", Base::kAsReleased, Plan::kWrongResultHash, false, false, "old"},
      {"zstd entry without a plan", Base::kAsReleased, Plan::kNone, false, false, "old"},
      {"zstd entry the plan does not list", Base::kAsReleased, Plan::kWithoutLib, false, false,
       "old"},
      {"a link where the base file is", Base::kLink, Plan::kGiven, false, false, "link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string out = Path(c.name);
    test::WriteTree(out, before.files);
    const std::u16string lib = out + u"/app/lib.bin";
    if (c.base == Base::kModifiedByUser) {
      ASSERT_TRUE(test::WriteFileBytes(lib, user_bytes));
    }
    if (c.base == Base::kMissing || c.base == Base::kLink) {
      ASSERT_TRUE(RemoveFile(lib));
    }
    if (c.base == Base::kLink) {
      ASSERT_TRUE(test::WriteFileBytes(out + u"/real.bin", before.files.at("app/lib.bin")));
      if (!test::MakeSymbolicLink(lib, "../real.bin")) {
        // This system cannot make a link to a file a program sees as one.
        continue;
      }
    }

    std::vector<CraftedEntry> entries = DeltaEntries(before, after);
    if (c.corrupt) {
      std::string& frame = *entries[1].data;
      for (size_t k = frame.size() / 2; k < frame.size() / 2 + 16; ++k)
        frame[k] = static_cast<char>(frame[k] ^ 0x5A);
    }
    const std::u16string archive = Path(std::string(c.name) + ".zip");
    ASSERT_TRUE(test::WriteFileBytes(archive, test::BuildArchive(entries)));

    std::shared_ptr<zip::PatchPlan> plan = PlanFor(before, after);
    if (c.plan == Plan::kWithoutLib)
      plan->patches.erase(u"app/lib.bin");
    if (c.plan == Plan::kWrongResultHash)
      plan->patches[u"app/lib.bin"].sha256 = test::Sha256Hex("something else");
    CZipFile zip;
    if (c.plan != Plan::kNone)
      zip.patch_plan = plan;
    EXPECT_EQ(zip.Unzip(archive, out, nullptr), c.expect_ok);

    std::map<std::string, std::string> tree = test::SnapshotTree(out);
    EXPECT_EQ(Leftovers(tree), std::vector<std::string>());
    const std::string lib_after = c.lib_after;
    if (lib_after == "new") {
      std::map<std::string, std::string> expected = after.files;
      EXPECT_EQ(test::TreeDifference(tree, expected), "");
#ifndef _WIN32
      struct stat st;
      ASSERT_EQ(stat(WideToUtf8(out + u"/app/run.sh").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0755u);
      ASSERT_EQ(stat(WideToUtf8(lib).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
    } else if (lib_after == "link") {
      // Nothing was read through the link nor written in its place; what it points to stays.
      EXPECT_EQ(tree.at("real.bin"), before.files.at("app/lib.bin"));
      std::string through;
      ASSERT_TRUE(test::ReadFileBytes(lib, through));
      EXPECT_EQ(through, before.files.at("app/lib.bin"));
    } else if (lib_after.empty()) {
      EXPECT_EQ(tree.count("app/lib.bin"), 0u);
    } else {
      EXPECT_EQ(tree.at("app/lib.bin"),
                lib_after == "user" ? user_bytes : before.files.at("app/lib.bin"));
    }
    // A delta's control file is the updater's; it never lands in the installation. Without a
    // plan the archive is an ordinary one, and its control entry an ordinary file.
    if (c.plan != Plan::kNone) {
      EXPECT_EQ(tree.count(kControl), 0u);
    }
    // A base that is not the patch's makes only that entry fail: the others still go in.
    if (c.base == Base::kModifiedByUser || c.base == Base::kMissing || c.base == Base::kLink) {
      EXPECT_EQ(tree.at("app/grows"), after.files.at("app/grows"));
      EXPECT_EQ(tree.at("app/added.txt"), after.files.at("app/added.txt"));
    }
  }
}

// A patch whose central record keeps its local header's offset in a Zip64 field (as a writer
// does past 4 GiB) is found there: minizip opens no zstd entry, so its records are read here.
TEST_F(ZipPatchTest, FindsAPatchThroughItsZip64Offset) {
  const std::string before = test::TextBytes(20000, 3);
  std::string after = before;
  after.replace(500, 6, "zip64!");
  auto put16 = [](std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto put32 = [&](std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
  };
  struct Item {
    std::string name, content, data;
    uint16_t method;
  };
  const Item items[] = {{"first.txt", "an ordinary entry", "an ordinary entry", 0},
                        {"p.bin", after, test::ZstdPatch(before, after), zip::kZstdMethod}};
  std::string archive;
  std::string central;
  for (const Item& item : items) {
    const uint32_t offset = static_cast<uint32_t>(archive.size());
    const uint32_t crc = test::Crc32(item.content);
    put32(archive, 0x04034b50);
    for (uint32_t v : {45u, 0u, uint32_t{item.method}, 0u, 0x21u})
      put16(archive, v);
    put32(archive, crc);
    put32(archive, static_cast<uint32_t>(item.data.size()));
    put32(archive, static_cast<uint32_t>(item.content.size()));
    put16(archive, static_cast<uint32_t>(item.name.size()));
    put16(archive, 0);
    archive += item.name + item.data;
    put32(central, 0x02014b50);
    for (uint32_t v : {0x031Eu, 45u, 0u, uint32_t{item.method}, 0u, 0x21u})
      put16(central, v);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(item.data.size()));
    put32(central, static_cast<uint32_t>(item.content.size()));
    put16(central, static_cast<uint32_t>(item.name.size()));
    put16(central, 12);  // the Zip64 field: its offset only
    for (uint32_t v : {0u, 0u, 0u})
      put16(central, v);
    put32(central, 0100644u << 16);
    put32(central, 0xFFFFFFFFu);
    central += item.name;
    put16(central, 0x0001);
    put16(central, 8);
    put32(central, offset);
    put32(central, 0);
  }
  const uint32_t directory = static_cast<uint32_t>(archive.size());
  archive += central;
  put32(archive, 0x06054b50);
  for (uint32_t v : {0u, 0u, 2u, 2u})
    put16(archive, v);
  put32(archive, static_cast<uint32_t>(central.size()));
  put32(archive, directory);
  put16(archive, 0);
  ASSERT_TRUE(test::WriteFileBytes(Path("zip64.zip"), archive));
  test::WriteTree(Path("out"), {{"p.bin", before}});

  auto plan = std::make_shared<zip::PatchPlan>();
  plan->patches[u"p.bin"] = {test::Sha256Hex(before), test::Sha256Hex(after), after.size()};
  CZipFile zip;
  zip.patch_plan = plan;
  EXPECT_TRUE(zip.Unzip(Path("zip64.zip"), Path("out"), nullptr));
  EXPECT_EQ(test::TreeDifference(test::SnapshotTree(Path("out")),
                                 {{"first.txt", "an ordinary entry"}, {"p.bin", after}}),
            "");
}

}  // namespace
}  // namespace halvex
