#include "updater/delta_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/folder.h"
#include "common/strings.h"
#ifdef _WIN32
#include "common/win_util.h"
#endif
#include "support/delta_test_package.h"
#include "support/test_support.h"
#include "message/message_loop.h"
#include "release/update_marker.h"
#include "support/http_test_server.h"
#include "support/zip_test_archive.h"
#include "updater/install_files.h"
#include "updater/update_step.h"
#include "updater/update_worker.h"

namespace halvex {
namespace {

using test::CraftedEntry;

ReleaseManifest ManifestOf(const std::map<std::string, std::string>& files, int32_t id) {
  ReleaseManifest manifest;
  manifest.id = id;
  for (const auto& [path, bytes] : files)
    manifest.files.push_back({Utf8ToWide(path), bytes.size(), test::Sha256Hex(bytes), 0644});
  return manifest;
}

class DeltaUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_.Child(u"install");
    before_ = {{"bin/lib.bin", test::TextBytes(50000, 1)},
               {"keep.txt", "the same in both releases"},
               {"gone.txt", "dropped by the new release"},
               {"logo.txt", "old logo"}};
    after_ = before_;
    after_["bin/lib.bin"].replace(100, 4, "EDIT");
    after_.erase("gone.txt");
    after_["logo.txt"] = "new logo";
    after_["new.txt"] = "a new file";
    before_manifest_ = ManifestJson(ManifestOf(before_, 1));
    after_manifest_ = ManifestJson(ManifestOf(after_, 2));
    test::WriteTree(install_, before_);
    ASSERT_TRUE(test::WriteFileBytes(install_ + u"/release-manifest.json", before_manifest_));
  }

  DeltaControl Control() const {
    DeltaControl control;
    control.base = ManifestHash(before_manifest_);
    control.target = ManifestHash(after_manifest_);
    control.patches.push_back({u"bin/lib.bin", test::Sha256Hex(before_.at("bin/lib.bin")),
                               test::Sha256Hex(after_.at("bin/lib.bin")),
                               after_.at("bin/lib.bin").size()});
    control.remove = {u"gone.txt"};
    return control;
  }

  std::vector<CraftedEntry> Entries(const DeltaControl& control) const {
    return {{kDeltaControlName, DeltaControlJson(control), 8},
            test::PatchEntry("bin/lib.bin", before_.at("bin/lib.bin"), after_.at("bin/lib.bin")),
            {"logo.txt", after_.at("logo.txt"), 8},
            {"new.txt", after_.at("new.txt"), 8},
            {"release-manifest.json", after_manifest_, 8}};
  }

  DeltaChoice Choice() const {
    DeltaChoice choice;
    EXPECT_TRUE(ParseReleaseManifest(before_manifest_, choice.installed));
    choice.installed_hash = ManifestHash(before_manifest_);
    return choice;
  }

  test::ScopedTempDir dir_;
  std::u16string install_;
  std::map<std::string, std::string> before_, after_;
  std::string before_manifest_, after_manifest_;
};

// Everything that must hold before a delta may touch the installation, each case failing the
// check on its own with a reason for the log.
TEST_F(DeltaUpdateTest, ChecksTheDeltaBeforeAnythingChanges) {
  enum class Fault {
    kNone,
    kNoControl,
    kAnotherBase,
    kNoManifest,
    kManifestNotTheTarget,
    kBaseMissing,
    kBaseModified,
    kLinkAtBase,
  };
  struct Case {
    const char* name;
    Fault fault;
    const char* why;  // part of the reason; empty when the delta passes
  };
  const Case cases[] = {
      {"a delta for the installed release", Fault::kNone, ""},
      {"no control file", Fault::kNoControl, "its control file cannot be read"},
      {"a delta for another release", Fault::kAnotherBase, "another release"},
      {"no release manifest", Fault::kNoManifest, "no readable release manifest"},
      {"a manifest that is not the target", Fault::kManifestNotTheTarget,
       "not the release its control file names"},
      {"a base file missing", Fault::kBaseMissing, "bin/lib.bin is missing or no regular file"},
      {"a base file the user modified", Fault::kBaseModified,
       "bin/lib.bin is not the file its patch was made against"},
      {"a link where the base file is", Fault::kLinkAtBase,
       "bin/lib.bin is missing or no regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteTree(install_, before_);
    DeltaControl control = Control();
    if (c.fault == Fault::kAnotherBase)
      control.base = test::Sha256Hex("another release");
    std::vector<CraftedEntry> entries = Entries(control);
    if (c.fault == Fault::kNoControl)
      entries.erase(entries.begin());
    if (c.fault == Fault::kNoManifest)
      entries.pop_back();
    if (c.fault == Fault::kManifestNotTheTarget)
      entries.back().content = before_manifest_;
    const std::u16string lib = install_ + u"/bin/lib.bin";
    if (c.fault == Fault::kBaseMissing || c.fault == Fault::kLinkAtBase) {
      ASSERT_TRUE(RemoveFile(lib));
    }
    if (c.fault == Fault::kBaseModified) {
      ASSERT_TRUE(test::WriteFileBytes(lib, "the user's own bytes"));
    }
    if (c.fault == Fault::kLinkAtBase) {
      ASSERT_TRUE(test::WriteFileBytes(dir_.Child(u"real.bin"), before_.at("bin/lib.bin")));
      if (!test::MakeSymbolicLink(lib, "../../real.bin"))
        continue;  // this system makes no link to a file that programs see as one
    }
    const std::u16string archive = dir_.Child(u"delta.zip");
    ASSERT_TRUE(test::WriteFileBytes(archive, test::BuildArchive(entries)));
    File delta = OpenFile(archive, FileMode::kRead);
    ASSERT_TRUE(delta.IsValid());

    DeltaWork work;
    std::string why;
    const bool ok = CheckDelta(delta, Choice(), install_, work, why);
    EXPECT_EQ(ok, std::string(c.why).empty()) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    if (ok) {
      ASSERT_TRUE(work.plan);
      EXPECT_EQ(work.plan->control_entry, u"halvex-delta.json");
      ASSERT_EQ(work.plan->patches.count(u"bin/lib.bin"), 1u);
      EXPECT_EQ(work.plan->patches.at(u"bin/lib.bin").size, after_.at("bin/lib.bin").size());
      // What is patched, replaced or removed and is installed, with the manifest; not what
      // stays nor what is new.
      std::vector<std::u16string> touched = work.touched;
      std::sort(touched.begin(), touched.end());
      EXPECT_EQ(touched, (std::vector<std::u16string>{
                             install_ + u"/bin/lib.bin", install_ + u"/gone.txt",
                             install_ + u"/logo.txt", install_ + u"/release-manifest.json"}));
    }
    RemoveFile(lib);
  }
}

TEST_F(DeltaUpdateTest, PicksTheDeltaMadeAgainstTheInstalledRelease) {
  const std::string installed = ManifestHash(before_manifest_);
  std::string upper = installed;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    const char* name;
    std::vector<std::string> bases;  // the descriptor's deltas, in order
    bool manifest_installed;
    int picked;  // index, or -1 for none
  };
  const Case cases[] = {
      {"the second of two", {test::Sha256Hex("other"), installed}, true, 1},
      {"its base written in capitals", {upper}, true, 0},
      {"none for the installed release", {test::Sha256Hex("other")}, true, -1},
      {"no deltas", {}, true, -1},
      {"an installation without a manifest", {installed}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.manifest_installed) {
      ASSERT_TRUE(RemoveFile(install_ + u"/release-manifest.json"));
    }
    UpdateDescriptor descriptor;
    for (size_t k = 0; k < c.bases.size(); ++k) {
      DeltaPackage delta;
      delta.base = Utf8ToWide(c.bases[k]);
      delta.file_url = u"http://example.invalid/d" + Utf8ToWide(std::to_string(k)) + u".zip";
      delta.size = 10;
      descriptor.deltas.push_back(delta);
    }
    DeltaChoice choice;
    const bool picked = PickDelta(descriptor, install_, u"/tmp/pkg/main.zip", choice);
    EXPECT_EQ(picked, c.picked >= 0);
    if (picked) {
      EXPECT_EQ(choice.package.file_url, descriptor.deltas[c.picked].file_url);
      EXPECT_EQ(choice.installed_hash, installed);
      EXPECT_EQ(choice.path,
                u"/tmp/pkg/main-delta-" + Utf8ToWide(installed.substr(0, 16)) + u".zip");
    }
  }
}

// A delta update killed between its download and its end leaves its file beside the package;
// the next update takes it away, and nothing else that happens to look alike.
TEST_F(DeltaUpdateTest, TheNextUpdateRemovesDeltaPackagesLeftBehind) {
  const std::u16string folder = dir_.Child(u"packages");
  ASSERT_TRUE(CreateFolder(folder));
  const std::u16string stale[] = {u"main-delta-0123456789abcdef.zip",
                                  u"main-delta-fedcba9876543210.zip"};
  const std::u16string kept[] = {
      u"main.zip",                           // the package itself: the download deals with it
      u"main-delta-0123456789abcde.zip",     // one digit short
      u"main-delta-0123456789abcdefa.zip",   // one digit more
      u"main-delta-0123456789abcdeg.zip",    // not hex
      u"other-delta-0123456789abcdef.zip",   // another package's
      u"main-delta-0123456789abcdef.zip.txt",
  };
  for (const std::u16string& name : stale)
    ASSERT_TRUE(test::WriteFileBytes(folder + u"/" + name, "left behind"));
  for (const std::u16string& name : kept)
    ASSERT_TRUE(test::WriteFileBytes(folder + u"/" + name, "not ours to remove"));
  ASSERT_TRUE(CreateFolder(folder + u"/main-delta-1111111111111111.zip"));

  RemoveStaleDeltaPackages(folder + u"/main.zip");
  uint64_t size = 0;
  for (const std::u16string& name : stale) {
    SCOPED_TRACE(WideToUtf8(name));
    EXPECT_FALSE(QueryFileSize(folder + u"/" + name, size));
  }
  for (const std::u16string& name : kept) {
    SCOPED_TRACE(WideToUtf8(name));
    EXPECT_TRUE(QueryFileSize(folder + u"/" + name, size));
  }
  EXPECT_TRUE(Folder::Open(folder + u"/main-delta-1111111111111111.zip").IsValid());
}

TEST_F(DeltaUpdateTest, RemovesDroppedFilesWithoutFollowingLinks) {
  ASSERT_TRUE(test::WriteFileBytes(dir_.Child(u"outside.txt"), "not the installation's"));
  ASSERT_TRUE(CreateFolder(install_ + u"/a folder now"));
  const bool linked = test::MakeSymbolicLink(install_ + u"/link.txt", "../outside.txt");
  EXPECT_TRUE(RemoveDroppedFiles(
      install_, {u"gone.txt", u"never/there.txt", u"a folder now", u"link.txt"},
      ReleaseManifest()));
  uint64_t size = 0;
  EXPECT_FALSE(QueryFileSize(install_ + u"/gone.txt", size));
  EXPECT_TRUE(QueryFileSize(install_ + u"/keep.txt", size));
  // A folder the user made at a dropped file's name is not the release's file.
  EXPECT_TRUE(Folder::Open(install_ + u"/a folder now").IsValid());
  // Nothing is removed through a link: what it points to stays.
  std::string outside;
  EXPECT_TRUE(test::ReadFileBytes(dir_.Child(u"outside.txt"), outside));
  EXPECT_EQ(outside, "not the installation's");
  static_cast<void>(linked);
}

// The full package of |files| with |manifest|, deflated.
std::string FullPackage(const std::map<std::string, std::string>& files,
                        const std::string& manifest) {
  std::vector<CraftedEntry> entries;
  for (const auto& [path, bytes] : files)
    entries.push_back({path, bytes, 8});
  entries.push_back({"release-manifest.json", manifest, 8});
  return test::BuildArchive(entries);
}

// Serves |full| and |delta| (made against the release whose manifest hash is |base|) and
// returns the descriptor that offers both.
UpdateDescriptor Serve(test::HttpTestServer& server,
                       const std::string& full,
                       const std::string& delta,
                       const std::string& base) {
  test::HttpResource resource;
  resource.body = full;
  server.AddResource("/r/main.zip", resource);
  resource.body = delta;
  server.AddResource("/r/delta.zip", resource);
  UpdateDescriptor release;
  release.file_url = Utf8ToWide(server.Url("/r/main.zip"));
  release.size = static_cast<int32_t>(full.size());
  DeltaPackage offered;
  offered.base = Utf8ToWide(base);
  offered.file_url = Utf8ToWide(server.Url("/r/delta.zip"));
  offered.size = static_cast<int32_t>(delta.size());
  offered.sha256 = Utf8ToWide(test::Sha256Hex(delta));
  release.deltas.push_back(offered);
  return release;
}

using Step = std::pair<int, intptr_t>;

// An update worker over one installation whose reports come to a message window of its own.
// Update and Rollback return the steps reported up to the extraction's result or the first
// failure; a run that does not end within 60 s ends the list with {-1, 0}.
class WorkerRun : public message_layer::MessageTarget {
 public:
  explicit WorkerRun(const std::u16string& install,
                     bool (*free_space)(const std::u16string&, uint64_t&) = &QueryFreeSpace)
      : window_(message_layer::CreateMessageWindow(this)), worker_(Options(install, free_space)) {
    worker_.SetWindow(window_);
  }
  ~WorkerRun() override {
    worker_.WaitForThreads(10000);
    message_layer::DestroyMessageWindow(window_);
  }

  // The update to |release|, its package downloaded into the folder |temp| (made here).
  std::vector<Step> Update(const UpdateDescriptor& release, const std::u16string& temp) {
    CreateFolder(temp);
    return Collect(worker_.StartUpdate(release, temp + u"/main.zip", u""));
  }
  // What the window does after a failed extraction.
  std::vector<Step> Rollback() { return Collect(worker_.StartRollback(u"")); }

  void HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    if (message == message_layer::kMsgTimer) {
      results_.push_back({-1, 0});
      message_layer::PostQuit(0);
      return;
    }
    if (message != WM_UPDATE_STEP || wparam == STEP_DOWNLOAD_PROGRESS ||
        wparam == STEP_BACKUP_PROGRESS || wparam == STEP_UNZIP_PROGRESS)
      return;
    results_.push_back({static_cast<int>(wparam), lparam});
    if (wparam == STEP_UNZIP_DONE || lparam == 0)
      message_layer::PostQuit(0);
  }

 private:
  static UpdateWorkerOptions Options(const std::u16string& install,
                                     bool (*free_space)(const std::u16string&, uint64_t&)) {
    UpdateWorkerOptions options;
    options.limits.max_bytes_per_second = 0;
    options.install_folder = install;
    options.free_space = free_space;
    return options;
  }
  std::vector<Step> Collect(bool started) {
    results_.clear();
    if (!started)
      return {{-1, 0}};
    message_layer::StartTimer(window_, 1, 60000);
    message_layer::RunMessageLoop();
    message_layer::StopTimer(window_, 1);
    if (!worker_.WaitForThreads(10000))
      results_.push_back({-1, 0});
    return results_;
  }

  message_layer::WindowHandle window_;
  UpdateWorker worker_;
  std::vector<Step> results_;
};

// A patch that fails once the delta has begun changing the installation: what it changed is
// restored (a file it created goes again) and the full package installs in the same run.
TEST_F(DeltaUpdateTest, AFailedPatchIsRestoredAndTheFullPackageInstalled) {
  // Files at the installation's top: the backup keeps each under its name.
  std::map<std::string, std::string> before = {{"lib.bin", test::TextBytes(60000, 3)},
                                               {"logo.txt", "old logo"},
                                               {"gone.txt", "dropped by the new release"}};
  std::map<std::string, std::string> after = before;
  after["lib.bin"].replace(10, 4, "EDIT");
  after["logo.txt"] = "new logo";
  after["new.txt"] = "a new file";
  after.erase("gone.txt");
  const std::string before_manifest = ManifestJson(ManifestOf(before, 1));
  const std::string after_manifest = ManifestJson(ManifestOf(after, 2));
  const std::u16string install = dir_.Child(u"top");
  test::WriteTree(install, before);
  ASSERT_TRUE(test::WriteFileBytes(install + u"/release-manifest.json", before_manifest));
  ASSERT_TRUE(test::WriteFileBytes(install + u"/settings.ini", "the user's"));

  DeltaControl control;
  control.base = ManifestHash(before_manifest);
  control.target = ManifestHash(after_manifest);
  control.patches.push_back({u"lib.bin", test::Sha256Hex(before.at("lib.bin")),
                             test::Sha256Hex(after.at("lib.bin")), after.at("lib.bin").size()});
  control.remove = {u"gone.txt"};
  CraftedEntry patch = test::PatchEntry("lib.bin", before.at("lib.bin"), after.at("lib.bin"));
  std::string& frame = *patch.data;
  for (size_t k = frame.size() / 2; k < frame.size() / 2 + 8; ++k)
    frame[k] = static_cast<char>(frame[k] ^ 0x33);
  // The whole entries come first, so they are in place when the patch fails.
  const std::string delta = test::BuildArchive({{kDeltaControlName, DeltaControlJson(control), 8},
                                                {"logo.txt", after.at("logo.txt"), 8},
                                                {"new.txt", after.at("new.txt"), 8},
                                                {"stray.txt", "only the delta has it", 8},
                                                patch,
                                                {"release-manifest.json", after_manifest, 8}});
  test::HttpTestServer server;
  const UpdateDescriptor release =
      Serve(server, FullPackage(after, after_manifest), delta, control.base);

  WorkerRun run(install);
  const std::vector<Step> steps = run.Update(release, dir_.Child(u"temp"));
  // The delta's download and backup, then the full package's download (and its backup, when
  // its path makes one), ending with its extraction; no failure is reported.
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(std::vector<Step>(steps.begin(), steps.begin() + 3),
            (std::vector<Step>{{STEP_DOWNLOAD_DONE, 1}, {STEP_BACKUP_DONE, 1},
                               {STEP_DOWNLOAD_DONE, 1}}));
  EXPECT_EQ(steps.back(), Step(STEP_UNZIP_DONE, 1));
  for (const Step& step : steps)
    EXPECT_EQ(step.second, 1) << step.first;
  std::map<std::string, std::string> expected = after;
  expected["release-manifest.json"] = after_manifest;
  expected["settings.ini"] = "the user's";
  // The stray file the delta created went with the restore. (Whether the full package takes
  // the dropped file away is its own path's business.)
  std::map<std::string, std::string> tree = test::SnapshotTree(install);
  tree.erase("main.zip.bak");  // the window deletes it
  tree.erase("gone.txt");
  EXPECT_EQ(test::TreeDifference(tree, expected), "");
  EXPECT_FALSE(HasInterruptedUpdate(install));
  EXPECT_FALSE(FileExists(dir_.Child(u"temp") + u"/main-delta-" +
                          Utf8ToWide(control.base.substr(0, 16)) + u".zip"));
}


uint64_t g_volume_room = 0;
bool FakeVolumeRoom(const std::u16string&, uint64_t& bytes) {
  bytes = g_volume_room;
  return true;
}

// A delta is checked against the room on the installation's volume before its backup. One
// that does not fit ends the update as a package that does not fit: nothing changes, and the
// full package, which would need more room still, is not downloaded for nothing.
TEST_F(DeltaUpdateTest, ADeltaWithoutRoomEndsTheUpdateBeforeAnythingChanges) {
  const std::string delta = test::BuildArchive(Entries(Control()));
  const std::string full = FullPackage(after_, after_manifest_);

  struct Case {
    const char* what;
    uint64_t room;
    bool installs;
  } const cases[] = {
      {"no room", 4096, false},
      {"room", UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(install_);
    SetUp();
    const std::map<std::string, std::string> before = test::SnapshotTree(install_);
    test::HttpTestServer server;
    const UpdateDescriptor release = Serve(server, full, delta, ManifestHash(before_manifest_));

    g_volume_room = c.room;
    WorkerRun run(install_, &FakeVolumeRoom);
    const std::u16string temp = dir_.Child(u"temp");
    const std::vector<Step> steps = run.Update(release, temp);

    std::vector<std::string> gets;
    for (const test::HttpRequest& request : server.Requests("GET"))
      gets.push_back(request.target);
    // Only the delta (the download encodes the name's dot).
    EXPECT_EQ(gets, std::vector<std::string>{"/r/delta%2Ezip"});
    std::map<std::string, std::string> tree = test::SnapshotTree(install_);
    if (c.installs) {
      EXPECT_EQ(steps.back(), Step(STEP_UNZIP_DONE, 1));
      std::map<std::string, std::string> expected = after_;
      expected["release-manifest.json"] = after_manifest_;
      tree.erase("main.zip.bak");  // the window deletes it
      EXPECT_EQ(test::TreeDifference(tree, expected), "");
    } else {
      EXPECT_EQ(steps, (std::vector<Step>{{STEP_DOWNLOAD_DONE, 0}}));
      EXPECT_EQ(test::TreeDifference(tree, before), "");
    }
    std::vector<FolderEntry> left;
    ASSERT_TRUE(ListFolder(temp, left));
    EXPECT_TRUE(left.empty()) << "the delta package stays behind";
    test::RemoveTree(temp);
  }
}

#ifdef _WIN32
// A dropped file that cannot be removed (another program holds it open without letting it be
// deleted; as root on Linux nothing stops a removal, so this runs on Windows): the delta is
// restored and the full package tried, whose own removal fails too, and the rollback then
// brings back exactly the installed release.
TEST_F(DeltaUpdateTest, ARemovalThatFailsIsRestored) {
  const std::map<std::string, std::string> installed = test::SnapshotTree(install_);
  test::HttpTestServer server;
  const UpdateDescriptor release =
      Serve(server, FullPackage(after_, after_manifest_), test::BuildArchive(Entries(Control())),
            ManifestHash(before_manifest_));
  HANDLE held = CreateFileW(AsWide(install_ + u"/gone.txt"), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  WorkerRun run(install_);
  EXPECT_EQ(run.Update(release, dir_.Child(u"temp")), (std::vector<Step>{{STEP_DOWNLOAD_DONE, 1},
                                                                         {STEP_BACKUP_DONE, 1},
                                                                         {STEP_DOWNLOAD_DONE, 1},
                                                                         {STEP_BACKUP_DONE, 1},
                                                                         {STEP_UNZIP_DONE, 0}}));
  EXPECT_EQ(run.Rollback(), (std::vector<Step>{{STEP_UNZIP_DONE, 1}}));
  CloseHandle(held);
  std::map<std::string, std::string> tree = test::SnapshotTree(install_);
  tree.erase("main.zip.bak");  // the window deletes it
  EXPECT_EQ(test::TreeDifference(tree, installed), "");
  EXPECT_FALSE(HasInterruptedUpdate(install_));
}
#endif

}  // namespace
}  // namespace halvex
