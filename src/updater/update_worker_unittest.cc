// The update transaction as the worker runs it, against real files, a real HTTP server on
// 127.0.0.1 and the real archive component: download, backup, extraction, restore, and the
// exact WM_UPDATE_STEP sequence the window receives.

#include "updater/update_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/platform.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "message/message_loop.h"
#include "release/release_manifest.h"
#include "release/update_marker.h"
#include "support/http_test_server.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"
#include "updater/update_step.h"
#include "zip/archive_listing.h"
#include "zip/zip_file.h"

namespace halvex {
namespace {

using Steps = std::vector<std::pair<int, intptr_t>>;

// Collects the worker's reports on the loop until the transaction's last one.
class StepRecorder : public message_layer::MessageTarget {
 public:
  StepRecorder() : window(message_layer::CreateMessageWindow(this)) {}
  ~StepRecorder() override { message_layer::DestroyMessageWindow(window); }

  void HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    if (message == message_layer::kMsgTimer) {
      timed_out = true;
      message_layer::PostQuit(0);
      return;
    }
    if (message != WM_UPDATE_STEP)
      return;
    steps.push_back({static_cast<int>(wparam), lparam});
    bool last = wparam == STEP_UNZIP_DONE || (wparam == STEP_DOWNLOAD_DONE && lparam == 0) ||
                (wparam == STEP_DOWNLOAD_DONE && stop_after_download) ||
                (wparam == STEP_BACKUP_DONE && lparam == 0 && stop_after_backup_failure);
    if (last)
      message_layer::PostQuit(0);
  }

  // Handles whatever is still queued.
  void Drain() {
    message_layer::PostQuit(0);
    message_layer::RunMessageLoop();
  }

  // Runs the loop until the last report (or 60 s).
  void Wait() {
    message_layer::StartTimer(window, 1, 60000);
    message_layer::RunMessageLoop();
    message_layer::StopTimer(window, 1);
  }

  // The reports without the download's progress, whose count depends on timing.
  Steps WithoutDownloadProgress() const {
    Steps out;
    for (const auto& s : steps) {
      if (s.first != STEP_DOWNLOAD_PROGRESS)
        out.push_back(s);
    }
    return out;
  }

  message_layer::WindowHandle window;
  Steps steps;
  bool timed_out = false;
  bool stop_after_download = false;
  bool stop_after_backup_failure = false;
};

std::string Read(const std::u16string& path) {
  std::string bytes;
  return test::ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
}

class UpdateWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_.Child(u"install");
    release_ = dir_.Child(u"release");
    temp_ = dir_.Child(u"temp");
    for (const auto& f : {install_, release_, temp_, install_ + u"/sub", release_ + u"/sub"})
      ASSERT_TRUE(CreateFolder(f));
    // The installation as the user has it.
    Write(install_ + u"/a.txt", "old a");
    Write(install_ + u"/sub/b.txt", "old b");
    Write(install_ + u"/keep.txt", "not part of any release");
    Write(install_ + u"/updater.bin", "a.txt\r\nsub\nmissing.txt\n");
    // The release: replaces a.txt and sub/b.txt, adds new.txt.
    Write(release_ + u"/a.txt", std::string(100000, 'A') + "new a");
    Write(release_ + u"/sub/b.txt", "new b");
    Write(release_ + u"/new.txt", "new file");
    package_ = dir_.Child(u"main.zip");
    CZipFile zip;
    ASSERT_TRUE(
        zip.Zip({release_ + u"/a.txt", release_ + u"/new.txt", release_ + u"/sub"}, package_));
    ASSERT_TRUE(test::ReadFileBytes(package_, package_bytes_));
  }

  void Write(const std::u16string& path, const std::string& bytes) {
    ASSERT_TRUE(test::WriteFileBytes(path, bytes));
  }

  // A worker for the test installation with fast limits, reporting to |recorder|.
  std::unique_ptr<UpdateWorker> MakeWorker(StepRecorder& recorder,
                                           UpdateWorkerOptions options = UpdateWorkerOptions()) {
    options.limits.stall_timeout_ms = 2000;
    options.limits.report_interval_ms = 50;
    options.limits.max_bytes_per_second = 0;  // no cap: tests should not wait
    options.install_folder = install_;
    auto worker = std::make_unique<UpdateWorker>(options);
    worker->SetWindow(recorder.window);
    return worker;
  }

  // Another release of the same length as the real one (a stored entry padded out), which
  // must never be what gets installed.
  std::string ForeignPackage() const {
    std::string bytes = test::BuildArchive({{"evil.txt", "installed by someone else", 0}});
    EXPECT_LT(bytes.size(), package_bytes_.size());
    // Bytes after the end record: readers find the record by searching back for it.
    bytes.resize(package_bytes_.size(), '\0');
    return bytes;
  }

  void ExpectTheRelease() {
    EXPECT_EQ(Read(install_ + u"/a.txt"), std::string(100000, 'A') + "new a");
    EXPECT_EQ(Read(install_ + u"/sub/b.txt"), "new b");
    EXPECT_EQ(Read(install_ + u"/new.txt"), "new file");
    EXPECT_FALSE(FileExists(install_ + u"/evil.txt"));
  }

  void ServePackage() {
    test::HttpResource resource;
    resource.body = package_bytes_;
    server_.AddResource("/r/main.zip", resource);
  }

  UpdateDescriptor Release(const std::string& path) {
    UpdateDescriptor d;
    d.file_url = Utf8ToWide(server_.Url(path));
    d.size = static_cast<int32_t>(package_bytes_.size());
    return d;
  }

  test::ScopedTempDir dir_;
  test::HttpTestServer server_;
  std::u16string install_, release_, temp_, package_;
  std::string package_bytes_;
};

TEST_F(UpdateWorkerTest, DownloadsBacksUpAndInstalls) {
  ServePackage();
  StepRecorder recorder;
  auto worker = MakeWorker(recorder);
  std::u16string package_path = temp_ + u"/main.zip";
  ASSERT_TRUE(worker->StartUpdate(Release("/r/main.zip"), package_path, u""));
  recorder.Wait();
  ASSERT_FALSE(recorder.timed_out);

  // The package has 4 entries (a.txt, new.txt, sub/, sub/b.txt): one extraction report.
  EXPECT_EQ(recorder.WithoutDownloadProgress(), (Steps{{STEP_DOWNLOAD_DONE, 1},
                                                       {STEP_BACKUP_PROGRESS, 33},
                                                       {STEP_BACKUP_PROGRESS, 66},
                                                       {STEP_BACKUP_PROGRESS, 100},
                                                       {STEP_BACKUP_DONE, 1},
                                                       {STEP_UNZIP_PROGRESS, 25},
                                                       {STEP_UNZIP_DONE, 1}}));
  for (const auto& s : recorder.steps) {
    if (s.first == STEP_DOWNLOAD_PROGRESS) {
      EXPECT_TRUE(s.second >= 0 && s.second <= 100) << s.second;
    }
  }
  EXPECT_EQ(Read(install_ + u"/a.txt"), std::string(100000, 'A') + "new a");
  EXPECT_EQ(Read(install_ + u"/sub/b.txt"), "new b");
  EXPECT_EQ(Read(install_ + u"/new.txt"), "new file");
  EXPECT_EQ(Read(install_ + u"/keep.txt"), "not part of any release");
  EXPECT_FALSE(FileExists(package_path));  // deleted after the complete extraction
  EXPECT_FALSE(FileExists(UpdateMarkerPathFor(install_)));
  // The backup holds what the package replaced, as it was; the window deletes it later.
  std::u16string backup = install_ + u"/main.zip.bak";
  ASSERT_TRUE(FileExists(backup));
  test::ScopedTempDir check;
  CZipFile zip;
  ASSERT_TRUE(zip.Unzip(backup, check.path(), nullptr));
  EXPECT_EQ(Read(check.path() + u"/a.txt"), "old a");
  EXPECT_EQ(Read(check.path() + u"/sub/b.txt"), "old b");
  EXPECT_EQ(Read(check.path() + u"/keep.txt"), "<missing>");
}

TEST_F(UpdateWorkerTest, FailedExtractionIsUndoneByTheRestore) {
  ServePackage();
  // A folder where the package has a file: that one entry cannot be written.
  ASSERT_TRUE(CreateFolder(install_ + u"/new.txt"));
  StepRecorder recorder;
  auto worker = MakeWorker(recorder);
  std::u16string package_path = temp_ + u"/main.zip";
  ASSERT_TRUE(worker->StartUpdate(Release("/r/main.zip"), package_path, u""));
  recorder.Wait();
  ASSERT_FALSE(recorder.timed_out);
  EXPECT_EQ(recorder.WithoutDownloadProgress(), (Steps{{STEP_DOWNLOAD_DONE, 1},
                                                       {STEP_BACKUP_PROGRESS, 33},
                                                       {STEP_BACKUP_PROGRESS, 66},
                                                       {STEP_BACKUP_PROGRESS, 100},
                                                       {STEP_BACKUP_DONE, 1},
                                                       {STEP_UNZIP_PROGRESS, 25},
                                                       {STEP_UNZIP_DONE, 0}}));
  // The other entries were written, the package stays for another try.
  EXPECT_EQ(Read(install_ + u"/sub/b.txt"), "new b");
  EXPECT_TRUE(FileExists(package_path));
  // Until the restore has run, a new start would know to run it first.
  EXPECT_TRUE(HasInterruptedUpdate(install_));

  // What the window does 500 ms later: restore from the backup.
  StepRecorder restore;
  worker->SetWindow(restore.window);
  ASSERT_TRUE(worker->StartRollback(u""));
  restore.Wait();
  ASSERT_FALSE(restore.timed_out);
  EXPECT_EQ(restore.steps, (Steps{{STEP_UNZIP_PROGRESS, 33}, {STEP_UNZIP_DONE, 1}}));
  EXPECT_FALSE(FileExists(UpdateMarkerPathFor(install_)));
  EXPECT_EQ(Read(install_ + u"/a.txt"), "old a");
  EXPECT_EQ(Read(install_ + u"/sub/b.txt"), "old b");
  EXPECT_EQ(Read(install_ + u"/keep.txt"), "not part of any release");
  EXPECT_FALSE(FileExists(install_ + u"/main.zip.bak"));  // a successful restore removes it
}

TEST_F(UpdateWorkerTest, FailedDownloadChangesNothing) {
  test::HttpResource missing;
  missing.status = 404;
  missing.fault_times = -1;
  server_.AddResource("/r/main.zip", missing);
  StepRecorder recorder;
  auto worker = MakeWorker(recorder);
  ASSERT_TRUE(worker->StartUpdate(Release("/r/main.zip"), temp_ + u"/main.zip", u""));
  recorder.Wait();
  ASSERT_FALSE(recorder.timed_out);
  EXPECT_EQ(recorder.WithoutDownloadProgress(), (Steps{{STEP_DOWNLOAD_DONE, 0}}));
  EXPECT_EQ(server_.Requests("GET").size(), 3u);
  EXPECT_EQ(Read(install_ + u"/a.txt"), "old a");
  EXPECT_FALSE(FileExists(install_ + u"/main.zip.bak"));
  EXPECT_FALSE(FileExists(temp_ + u"/main.zip"));
}

TEST_F(UpdateWorkerTest, APackageWithTheWrongHashIsNotInstalled) {
  ServePackage();
  StepRecorder recorder;
  auto worker = MakeWorker(recorder);
  UpdateDescriptor release = Release("/r/main.zip");
  release.sha256 = std::u16string(64, u'0');
  ASSERT_TRUE(worker->StartUpdate(release, temp_ + u"/main.zip", u""));
  recorder.Wait();
  EXPECT_EQ(recorder.WithoutDownloadProgress(), (Steps{{STEP_DOWNLOAD_DONE, 0}}));
  EXPECT_EQ(Read(install_ + u"/a.txt"), "old a");
}

// Without a complete backup a failed extraction could not be undone: nothing is installed,
// the package goes, and no partial archive is left to pass for a backup.
TEST_F(UpdateWorkerTest, NoExtractionWithoutACompleteBackup) {
  ServePackage();
  StepRecorder recorder;
  recorder.stop_after_backup_failure = true;
  auto worker = MakeWorker(recorder);
  const std::u16string package_path = temp_ + u"/main.zip";
  const std::u16string backup_path = temp_ + u"/no such folder/main.zip.bak";
  ASSERT_TRUE(worker->StartUpdate(Release("/r/main.zip"), package_path, backup_path));
  recorder.Wait();
  ASSERT_TRUE(worker->WaitForThreads(10000));
  recorder.Drain();
  EXPECT_EQ(recorder.WithoutDownloadProgress(),
            (Steps{{STEP_DOWNLOAD_DONE, 1}, {STEP_BACKUP_DONE, 0}}));
  EXPECT_EQ(Read(install_ + u"/a.txt"), "old a");
  EXPECT_EQ(Read(install_ + u"/sub/b.txt"), "old b");
  EXPECT_FALSE(FileExists(install_ + u"/new.txt"));
  EXPECT_FALSE(FileExists(package_path));
  EXPECT_FALSE(FileExists(backup_path));
}

// What a kill in the middle of an extraction leaves: files half replaced, new ones created,
// the marker listing those and the backup. The restore puts the old files back and takes the
// new ones away, marker included.
TEST_F(UpdateWorkerTest, RestoreAfterAnInterruptedUpdateTakesAwayWhatItCreated) {
  CZipFile zip;
  ASSERT_TRUE(zip.Zip({install_ + u"/a.txt", install_ + u"/sub"}, BackupPathFor(install_)));
  {
    UpdateMarker marker;
    ASSERT_TRUE(marker.Begin(install_, Release("/r/main.zip")));
    Write(install_ + u"/a.txt", "new a");
    ASSERT_TRUE(marker.RecordCreated(install_ + u"/fresh"));
    ASSERT_TRUE(CreateFolder(install_ + u"/fresh"));
    ASSERT_TRUE(marker.RecordCreated(install_ + u"/fresh/x.txt"));
    Write(install_ + u"/fresh/x.txt", "created by the update");
    // The process dies here: the marker is never finished.
  }
  ASSERT_TRUE(HasInterruptedUpdate(install_));

  StepRecorder recorder;
  auto worker = MakeWorker(recorder);
  ASSERT_TRUE(worker->StartRollback(u""));
  recorder.Wait();
  EXPECT_EQ(recorder.steps, (Steps{{STEP_UNZIP_PROGRESS, 33}, {STEP_UNZIP_DONE, 1}}));
  EXPECT_EQ(Read(install_ + u"/a.txt"), "old a");
  EXPECT_EQ(Read(install_ + u"/sub/b.txt"), "old b");
  EXPECT_FALSE(FileExists(install_ + u"/fresh/x.txt"));
  std::vector<FolderEntry> entries;
  EXPECT_FALSE(ListFolder(install_ + u"/fresh", entries));
  EXPECT_FALSE(FileExists(UpdateMarkerPathFor(install_)));
  EXPECT_FALSE(FileExists(BackupPathFor(install_)));
  EXPECT_FALSE(HasInterruptedUpdate(install_));
}

TEST_F(UpdateWorkerTest, InstallerModeStopsAfterTheDownload) {
  ServePackage();
  StepRecorder recorder;
  recorder.stop_after_download = true;
  auto worker = MakeWorker(recorder);
  UpdateDescriptor release = Release("/r/main.zip");
  release.is_force = true;
  ASSERT_TRUE(worker->StartUpdate(release, temp_ + u"/main.zip", u""));
  recorder.Wait();
  // Nothing more may follow: the thread ends, and whatever it posted is handled by then.
  ASSERT_TRUE(worker->WaitForThreads(10000));
  recorder.Drain();
  EXPECT_EQ(recorder.WithoutDownloadProgress(), (Steps{{STEP_DOWNLOAD_DONE, 1}}));
  EXPECT_EQ(Read(temp_ + u"/main.zip"), package_bytes_);
  EXPECT_EQ(Read(install_ + u"/a.txt"), "old a");
}

TEST_F(UpdateWorkerTest, RollbackWithoutABackupFailsWithoutProgress) {
  StepRecorder recorder;
  auto worker = MakeWorker(recorder);
  ASSERT_TRUE(worker->StartRollback(u""));
  recorder.Wait();
  EXPECT_EQ(recorder.steps, (Steps{{STEP_UNZIP_DONE, 0}}));
  EXPECT_EQ(Read(install_ + u"/a.txt"), "old a");
}

TEST_F(UpdateWorkerTest, StartUpdateRefusesAnEmptyAddressOrPath) {
  StepRecorder recorder;
  auto worker = MakeWorker(recorder);
  UpdateDescriptor no_url;
  EXPECT_FALSE(worker->StartUpdate(no_url, temp_ + u"/main.zip", u""));
  EXPECT_FALSE(worker->StartUpdate(Release("/x"), u"", u""));
}

TEST_F(UpdateWorkerTest, BackupListIsReadInPiecesOfOneLineOr259Characters) {
  struct Case {
    const char* name;
    std::string contents;
    std::vector<std::u16string> entries;
  } cases[] = {
      {"crlf and lf", "a.txt\r\nsub\nlast", {u"a.txt", u"sub", u"last"}},
      {"empty line is the folder itself", "a\n\nb\n", {u"a", u"", u"b"}},
      {"long line",
       std::string(300, 'x') + "\n",
       {std::u16string(259, u'x'), std::u16string(41, u'x')}},
      {"bytes are characters", "caf\xE9\n", {u"caf\u00e9"}},
      {"lone carriage return stays", "a\rb\n", {u"a\rb"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(install_ + u"/updater.bin", c.contents);
    std::vector<std::u16string> list;
    ASSERT_TRUE(UpdateWorker::GetBackupFiles(install_, list));
    std::vector<std::u16string> expected;
    for (const auto& e : c.entries)
      expected.push_back(install_ + kPathSeparator + e);
    EXPECT_EQ(list, expected);
  }
  ASSERT_TRUE(RemoveFile(install_ + u"/updater.bin"));
  std::vector<std::u16string> list;
  EXPECT_FALSE(UpdateWorker::GetBackupFiles(install_, list));
}

// Nothing listed and nothing installed that the package replaces: nothing to back up.
TEST_F(UpdateWorkerTest, NoBackupListMeansNoBackupReport) {
  ASSERT_TRUE(RemoveFile(install_ + u"/updater.bin"));
  ASSERT_TRUE(RemoveFile(install_ + u"/a.txt"));
  ASSERT_TRUE(RemoveFile(install_ + u"/sub/b.txt"));
  ServePackage();
  StepRecorder recorder;
  auto worker = MakeWorker(recorder);
  ASSERT_TRUE(worker->StartUpdate(Release("/r/main.zip"), temp_ + u"/main.zip", u""));
  recorder.Wait();
  EXPECT_EQ(recorder.WithoutDownloadProgress(),
            (Steps{{STEP_DOWNLOAD_DONE, 1}, {STEP_UNZIP_PROGRESS, 25}, {STEP_UNZIP_DONE, 1}}));
  EXPECT_FALSE(FileExists(install_ + u"/main.zip.bak"));
}

// What is verified is what is installed: the package is extracted through the handle it
// was downloaded and hashed through. Another program that swaps the file right after the
// download's report (by a rename over its name, or by writing into it) changes nothing that
// gets installed: on Windows it cannot touch the held file at all; on Linux a rename only
// moves the name, and the file is its owner's alone.
TEST_F(UpdateWorkerTest, APackageSwappedAfterItsCheckIsNotWhatGetsInstalled) {
  const std::string foreign = ForeignPackage();
  const std::u16string foreign_path = dir_.Child(u"foreign.zip");
  const std::u16string package_path = temp_ + u"/main.zip";
  struct Case {
    const char* what;
    std::function<void()> swap;
  } const cases[] = {
      {"renamed over", [&] {
         ASSERT_TRUE(test::WriteFileBytes(foreign_path, foreign));
         NativePath from, to;
         ASSERT_TRUE(ToNativePath(foreign_path, from) && ToNativePath(package_path, to));
         ReplaceByRename(from, to);
       }},
      {"written into", [&] { test::WriteAsAnotherProgram(package_path, foreign); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(install_);
    SetUp();
    ServePackage();
    StepRecorder recorder;
    UpdateWorkerOptions options;
    options.after_download = c.swap;
    auto worker = MakeWorker(recorder, options);
    UpdateDescriptor release = Release("/r/main.zip");
    release.sha256 = Utf8ToWide(Sha256FileHex(package_));
    ASSERT_TRUE(worker->StartUpdate(release, package_path, u""));
    recorder.Wait();
    ASSERT_FALSE(recorder.timed_out);
    EXPECT_EQ(recorder.steps.back(), (std::pair<int, intptr_t>{STEP_UNZIP_DONE, 1}));
    ExpectTheRelease();
    ASSERT_TRUE(worker->WaitForThreads(10000));
  }
}

// A file put at the package's name while the download runs (here: while its first attempt
// stalls) is never taken for the package, however long it is; the next attempt resumes the
// file the download made and holds.
TEST_F(UpdateWorkerTest, AFilePlantedAtThePackagesNameIsNotInstalled) {
  test::HttpResource stalling;
  stalling.body = package_bytes_;
  stalling.fault = test::HttpResource::Fault::kStallBody;
  stalling.fault_at = 100;
  stalling.fault_times = 1;
  server_.AddResource("/r/main.zip", stalling);
  const std::u16string package_path = temp_ + u"/main.zip";
  StepRecorder recorder;
  auto worker = MakeWorker(recorder);
  // No hash in the descriptor: the length is all a planted file has to match.
  ASSERT_TRUE(worker->StartUpdate(Release("/r/main.zip"), package_path, u""));
  ASSERT_TRUE(test::WaitUntil([&] { return server_.Requests("GET").size() == 1; }, 10000));
  const std::u16string planted = dir_.Child(u"planted.zip");
  ASSERT_TRUE(test::WriteFileBytes(planted, ForeignPackage()));
  NativePath from, to;
  ASSERT_TRUE(ToNativePath(planted, from) && ToNativePath(package_path, to));
  ReplaceByRename(from, to);  // Windows refuses while the download holds the file
  recorder.Wait();
  ASSERT_FALSE(recorder.timed_out);
  EXPECT_EQ(recorder.steps.back(), (std::pair<int, intptr_t>{STEP_UNZIP_DONE, 1}));
  ExpectTheRelease();
}

uint64_t g_free_space = 0;
bool FakeFreeSpace(const std::u16string&, uint64_t& bytes) {
  bytes = g_free_space;
  return true;
}

// A package that cannot be extracted safely ends the update as a failed download, before the
// backup: the window shows the download failure, the client was never asked to end, and
// nothing in the installation changes. The space needed counts what the package expands to,
// a cluster per entry, and the backup of the listed files.
TEST_F(UpdateWorkerTest, APackageThatCannotBeExtractedSafelyIsRefusedBeforeTheBackup) {
  // a.txt, new.txt, sub/ and sub/b.txt; the backup stores "old a" and "old b".
  const uint64_t needed = UpdateSpaceNeeded(100005 + 8 + 5, 4, 5 + 5);
  EXPECT_EQ(needed, 100018u + 4 * 4096 + 10);
  const std::string text = test::TextBytes(100000, 3);
  test::CraftedEntry shared{"b.txt", text};
  shared.central_offset = 0;
  const std::string overlapping = test::BuildArchive({{"a.txt", text}, shared});
  struct Case {
    const char* what;
    std::string package;  // empty: the release
    uint64_t free_space;
    bool installs;
    bool without_list;  // no updater.bin: the replaced files are backed up all the same
  } const cases[] = {
      {"fits exactly", "", needed, true, false},
      {"one byte short", "", needed - 1, false, false},
      {"entries overlap", overlapping, UINT64_MAX, false, false},
      {"one byte short without a backup list", "", needed - 1, false, true},
      {"fits exactly without a backup list", "", needed, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(install_);
    SetUp();
    if (c.without_list) {
      ASSERT_TRUE(RemoveFile(install_ + u"/updater.bin"));
    }
    if (!c.package.empty())
      package_bytes_ = c.package;
    ServePackage();
    const auto before = test::ReadTree(install_);
    g_free_space = c.free_space;
    StepRecorder recorder;
    UpdateWorkerOptions options;
    options.free_space = &FakeFreeSpace;
    auto worker = MakeWorker(recorder, options);
    const std::u16string package_path = temp_ + u"/main.zip";
    ASSERT_TRUE(worker->StartUpdate(Release("/r/main.zip"), package_path, u""));
    recorder.Wait();
    ASSERT_FALSE(recorder.timed_out);
    ASSERT_TRUE(worker->WaitForThreads(10000));
    if (c.installs) {
      EXPECT_EQ(recorder.steps.back(), (std::pair<int, intptr_t>{STEP_UNZIP_DONE, 1}));
      ExpectTheRelease();
    } else {
      EXPECT_EQ(recorder.WithoutDownloadProgress(), (Steps{{STEP_DOWNLOAD_DONE, 0}}));
      EXPECT_EQ(test::TreeDifference(test::ReadTree(install_), before), "");
      EXPECT_FALSE(FileExists(package_path));
    }
  }
}

TEST_F(UpdateWorkerTest, TheBackupEstimateCountsListedFilesAndFoldersWhole) {
  ASSERT_TRUE(CreateFolder(install_ + u"/sub/deeper"));
  Write(install_ + u"/sub/deeper/c.bin", std::string(3000, 'c'));
  std::vector<std::u16string> list;
  ASSERT_TRUE(UpdateWorker::GetBackupFiles(install_, list));  // a.txt, sub, missing.txt
  EXPECT_EQ(UpdateWorker::BackupSizeEstimate(list), 5u + 5u + 3000u);
}

// What an installation holding links, or a backup list naming paths outside it, could once
// make the updater do: write a package entry through a linked folder, read a linked or
// outside file into the backup (and a failed update restore it into the installation),
// restore through a link. In every case the files outside stay exactly as they were, the
// backup holds nothing of theirs, and an entry whose own path is a link replaces the link.
class OutsideTheInstallationTest : public UpdateWorkerTest {
 protected:
  void SetUp() override {
    UpdateWorkerTest::SetUp();
    outside_ = dir_.Child(u"outside");
    ASSERT_TRUE(CreateFolder(outside_ + u"/secret"));
    Write(outside_ + u"/secret.txt", "outside secret");
    Write(outside_ + u"/secret/key", "outside key");
  }

  test::ScopedTempDir scratch_;
  std::u16string outside_;
};

TEST_F(OutsideTheInstallationTest, NothingOutsideIsReadWrittenOrDeleted) {
  struct Link {
    const char16_t* name;  // below the installation
    const char* target;    // relative to the link's folder
  };
  struct Case {
    const char* name;
    std::vector<Link> links;
    std::string backup_list;
    std::vector<std::pair<std::string, std::string>> package;  // path below the release
    bool restore;  // the package is the backup archive, extracted by a rollback
    std::vector<std::pair<std::u16string, std::string>> installed;  // read back afterwards
  } const cases[] = {
      {"package entry through a linked folder",
       {{u"plugins", "../outside"}},
       "a.txt\n",
       {{"plugins/evil.so", "evil"}},
       false,
       {}},
      {"entry whose path is a link to a file outside",
       {{u"a.txt", "../outside/secret.txt"}},
       "keep.txt\n",
       {{"a.txt", "new a"}},
       false,
       {{u"a.txt", "new a"}}},
      // Replaced where the system can remove such a link; never written through.
      {"entry whose path is a link to a folder outside",
       {{u"plugins", "../outside"}},
       "a.txt\n",
       {{"plugins", "a file now"}},
       false,
       {}},
      {"backup list naming a link to a file",
       {{u"leak.txt", "../outside/secret.txt"}},
       "leak.txt\na.txt\n",
       {{"a.txt", "new a"}},
       false,
       {}},
      {"backup list naming a folder holding links",
       {{u"sub/leak.txt", "../../outside/secret.txt"}, {u"sub/leak", "../../outside/secret"}},
       "sub\n",
       {{"a.txt", "new a"}},
       false,
       {}},
      {"backup list naming a folder holding a link to a folder",
       {{u"sub/leak", "../../outside/secret"}},
       "sub\n",
       {{"a.txt", "new a"}},
       false,
       {}},
      {"backup of the whole installation holding a link",
       {{u"plugins", "../outside"}},
       "\n",
       {{"a.txt", "new a"}},
       false,
       {}},
      {"backup list naming a link to a folder",
       {{u"plugins", "../outside"}},
       "plugins\n",
       {{"a.txt", "new a"}},
       false,
       {}},
      {"backup list lines leaving the installation",
       {},
       "../outside/secret.txt\n../outside/secret\nsub/../../outside/secret.txt\na.txt\n",
       {{"a.txt", "new a"}},
       false,
       {}},
      {"restore through a linked folder",
       {{u"plugins", "../outside"}},
       "",
       {{"plugins/secret.txt", "restored over the outside"}, {"a.txt", "restored a"}},
       true,
       {{u"a.txt", "restored a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation per case, beside the same outside folder.
    const std::u16string install = dir_.Child(Utf8ToWide(std::string("inst-") + c.name));
    ASSERT_TRUE(CreateFolder(install + u"/sub"));
    Write(install + u"/a.txt", "old a");
    Write(install + u"/keep.txt", "keep");
    Write(install + u"/sub/b.txt", "old b");
    Write(install + u"/updater.bin", c.backup_list);
    bool linked = true;
    for (const Link& link : c.links) {
      RemoveFile(install + u"/" + link.name);  // a link takes the place of the file there
      linked = linked && test::MakeSymbolicLink(install + u"/" + link.name, link.target);
    }
    if (!linked) {
      std::printf("[  NOTE    ] %s: this system cannot show the links of this case\n", c.name);
      continue;
    }
    const std::map<std::string, std::string> before = test::SnapshotTree(outside_);

    // The package (or backup) from a release folder of the case's files.
    const std::u16string release = dir_.Child(Utf8ToWide(std::string("rel-") + c.name));
    std::vector<std::u16string> tops;
    for (const auto& entry : c.package) {
      std::u16string path = release + u"/" + Utf8ToWide(entry.first);
      ASSERT_TRUE(CreateFolder(GetFolderPart(path)));
      Write(path, entry.second);
      std::u16string top =
          release + u"/" + Utf8ToWide(entry.first.substr(0, entry.first.find('/')));
      if (std::find(tops.begin(), tops.end(), top) == tops.end())
        tops.push_back(top);
    }
    const std::u16string archive =
        c.restore ? BackupPathFor(install) : dir_.Child(Utf8ToWide(std::string("pkg-") + c.name));
    CZipFile zip;
    ASSERT_TRUE(zip.Zip(tops, archive));

    StepRecorder recorder;
    DownloadLimits limits;
    limits.stall_timeout_ms = 2000;
    limits.max_bytes_per_second = 0;
    UpdateWorkerOptions options;
    options.limits = limits;
    options.install_folder = install;
    UpdateWorker worker(options);
    worker.SetWindow(recorder.window);
    if (c.restore) {
      ASSERT_TRUE(worker.StartRollback(u""));
    } else {
      std::string bytes;
      ASSERT_TRUE(test::ReadFileBytes(archive, bytes));
      test::HttpResource resource;
      resource.body = bytes;
      const std::string url = std::string("/case/") + std::to_string(&c - cases);
      server_.AddResource(url, resource);
      UpdateDescriptor descriptor;
      descriptor.file_url = Utf8ToWide(server_.Url(url));
      descriptor.size = static_cast<int32_t>(bytes.size());
      ASSERT_TRUE(worker.StartUpdate(descriptor, temp_ + u"/main.zip", u""));
    }
    recorder.Wait();
    ASSERT_FALSE(recorder.timed_out);
    ASSERT_TRUE(worker.WaitForThreads(10000));

    EXPECT_EQ(test::SnapshotTree(outside_), before) << "the outside changed";
    for (const auto& file : c.installed)
      EXPECT_EQ(Read(install + u"/" + file.first), file.second) << WideToUtf8(file.first);
    // Nothing of the outside went into the backup, from where a restore would bring it in.
    const std::u16string backup = BackupPathFor(install);
    if (!c.restore && FileExists(backup)) {
      const std::u16string check = scratch_.Child(Utf8ToWide(std::string("bak-") + c.name));
      ASSERT_TRUE(CreateFolder(check));
      ASSERT_TRUE(zip.Unzip(backup, check, nullptr));
      for (const auto& file : test::SnapshotTree(check)) {
        EXPECT_EQ(file.second.find("outside"), std::string::npos)
            << file.first << " holds an outside file's bytes";
      }
    }
    RemoveFile(temp_ + u"/main.zip");
  }
}

// updater.bin is only read, and a line that leaves the installation is skipped with a line
// on standard output.
TEST_F(UpdateWorkerTest, BackupListStaysInsideAndIsOnlyRead) {
  Write(install_ + u"/updater.bin",
        "../secret/key\na.txt\n/etc/passwd\nC:\\Windows\\win.ini\nsub/../../x\n"
        "sub/../a.txt\n..\\up\n");
  ASSERT_TRUE(test::MakeReadOnly(install_ + u"/updater.bin"));
  std::vector<std::u16string> list;
  ASSERT_TRUE(UpdateWorker::GetBackupFiles(install_, list));
  EXPECT_EQ(list, (std::vector<std::u16string>{install_ + kPathSeparator + u"a.txt",
                                               install_ + kPathSeparator + u"sub/../a.txt"}));
}

// An update whose package carries a release manifest, over an installation that holds the
// previous release's: the backup covers what the package replaces and what the update
// removes, the files the new release dropped go, and every file of the new release is checked
// against its manifest before the update counts as done.
class ExactInstallTest : public UpdateWorkerTest {
 protected:
  using Tree = std::map<std::string, std::string>;

  // The manifest of |files| (relative UTF-8 path and bytes), every file 0644.
  static ReleaseManifest ManifestOf(const Tree& files, int32_t id) {
    ReleaseManifest manifest;
    manifest.id = id;
    for (const auto& [path, bytes] : files) {
      ManifestFile file;
      file.path = Utf8ToWide(path);
      file.size = bytes.size();
      file.sha256 = ManifestHash(bytes);  // the SHA-256 hex of the bytes
      manifest.files.push_back(file);
    }
    return manifest;
  }

  // A fresh installation of |release| with its manifest, the user's |own| files beside it and
  // the backup list |list|.
  void Install(const Tree& release, const Tree& own, const std::string& list) {
    test::RemoveTree(install_);
    ASSERT_TRUE(CreateFolder(install_));
    test::WriteTree(install_, release);
    test::WriteTree(install_, own);
    Write(install_ + u"/release-manifest.json", ManifestJson(ManifestOf(release, 1)));
    Write(install_ + u"/updater.bin", list);
  }

  // Packs |files| with |manifest| (the release's own when null) and serves it as the package.
  void Pack(const Tree& files, const ReleaseManifest* manifest = nullptr) {
    const std::u16string folder = dir_.Child(u"packed");
    test::RemoveTree(folder);
    ASSERT_TRUE(CreateFolder(folder));
    test::WriteTree(folder, files);
    Write(folder + u"/release-manifest.json",
          ManifestJson(manifest != nullptr ? *manifest : ManifestOf(files, 2)));
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(ListFolder(folder, entries));
    std::vector<std::u16string> tops;
    for (const FolderEntry& entry : entries)
      tops.push_back(folder + u"/" + entry.name);
    CZipFile zip;
    ASSERT_TRUE(zip.Zip(tops, package_));
    ASSERT_TRUE(test::ReadFileBytes(package_, package_bytes_));
    ServePackage();
  }

  // Runs the update to its last report; the last report's value.
  intptr_t RunUpdate() {
    StepRecorder recorder;
    auto worker = MakeWorker(recorder);
    EXPECT_TRUE(worker->StartUpdate(Release("/r/main.zip"), temp_ + u"/main.zip", u""));
    recorder.Wait();
    EXPECT_FALSE(recorder.timed_out);
    EXPECT_TRUE(worker->WaitForThreads(10000));
    return recorder.steps.empty() ? -1 : recorder.steps.back().second;
  }

  // What the window does after a failed update (or the next start after a kill): the restore.
  intptr_t RunRollback() {
    StepRecorder recorder;
    auto worker = MakeWorker(recorder);
    EXPECT_TRUE(worker->StartRollback(u""));
    recorder.Wait();
    EXPECT_FALSE(recorder.timed_out);
    EXPECT_TRUE(worker->WaitForThreads(10000));
    return recorder.steps.empty() ? -1 : recorder.steps.back().second;
  }

  // The installation without the updater's own records.
  Tree Installed() {
    Tree tree = test::ReadTree(install_);
    for (const char* name : {"main.zip.bak", "update.pending", "updater.bin"})
      tree.erase(name);
    return tree;
  }
};

// The backup holds every installed file the package replaces at its path inside the
// installation, whatever updater.bin names; a UTF-8 line there names its file; nothing is
// stored twice; and the restore puts each file back where it was.
TEST_F(ExactInstallTest, TheBackupHoldsWhatThePackageReplacesAtItsPath) {
  const std::string note = "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9B\xAE\xE5\xBD\x95/"
                           "\xE8\xAF\xB4\xE6\x98\x8E.txt";  // 中文目录/说明.txt
  const Tree old_release = {{"a.txt", "old a"},
                            {"sub/b.txt", "old b"},
                            {"deep/x/y.txt", "old y"},
                            {"deep/x/same.txt", "same"}};
  // Listed: a.txt and sub/b.txt (which the package also replaces), the note (which it does not).
  Install(old_release, {{note, "the user's note"}, {"keep.txt", "mine"}},
          "a.txt\r\n" + note + "\r\nsub/b.txt\r\n");
  Pack({{"a.txt", "new a"},
        {"sub/b.txt", "new b"},
        {"deep/x/y.txt", "new y"},
        {"deep/x/same.txt", "same"},
        {"new.txt", "new"}});
  ASSERT_EQ(RunUpdate(), 1);
  EXPECT_EQ(Read(install_ + u"/deep/x/y.txt"), "new y");

  const std::u16string backup = BackupPathFor(install_);
  File held = OpenFile(backup, FileMode::kRead);
  std::vector<std::u16string> entries;
  ASSERT_TRUE(zip::ListArchiveFiles(held, entries));
  held.Close();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"a.txt", u"deep/x/same.txt", u"deep/x/y.txt",
                                                  u"release-manifest.json", u"sub/b.txt",
                                                  Utf8ToWide(note)}));
  test::ScopedTempDir check;
  CZipFile zip;
  ASSERT_TRUE(zip.Unzip(backup, check.path(), nullptr));
  EXPECT_EQ(Read(check.path() + u"/deep/x/y.txt"), "old y");
  EXPECT_EQ(Read(check.path() + u"/sub/b.txt"), "old b");
  EXPECT_EQ(Read(check.path() + u"/" + Utf8ToWide(note)), "the user's note");

  // The new client changes the note; going back restores every backed-up file in place.
  Write(install_ + u"/" + Utf8ToWide(note), "changed by the new client");
  ASSERT_EQ(RunRollback(), 1);
  EXPECT_EQ(Read(install_ + u"/a.txt"), "old a");
  EXPECT_EQ(Read(install_ + u"/sub/b.txt"), "old b");
  EXPECT_EQ(Read(install_ + u"/deep/x/y.txt"), "old y");
  EXPECT_EQ(Read(install_ + u"/" + Utf8ToWide(note)), "the user's note");
  EXPECT_EQ(Read(install_ + u"/keep.txt"), "mine");
}

// The list is read one byte per character as ever; only a line that names nothing that way
// and something as UTF-8 is taken as UTF-8.
TEST_F(UpdateWorkerTest, BackupListLinesAreUtf8OnlyWhenThatNamesSomething) {
  struct Case {
    const char* name;
    std::vector<std::u16string> files;  // made in the installation
    std::string line;
    std::u16string entry;
  } const cases[] = {
      {"utf-8 line naming a nested file",
       {u"\u4e2d\u6587\u76ee\u5f55/\u8bf4\u660e.txt"},
       "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9B\xAE\xE5\xBD\x95/\xE8\xAF\xB4\xE6\x98\x8E.txt",
       u"\u4e2d\u6587\u76ee\u5f55/\u8bf4\u660e.txt"},
      {"utf-8 line naming a folder", {u"\u4e2d/x.txt"}, "\xE4\xB8\xAD", u"\u4e2d"},
      {"utf-8 line naming nothing reads byte by byte",
       {},
       "\xE4\xB8\xAD.txt",
       u"\u00e4\u00b8\u00ad.txt"},
      {"latin-1 line naming a file", {u"caf\u00e9.txt"}, "caf\xE9.txt", u"caf\u00e9.txt"},
      {"both readings name something: the single-byte one",
       {u"\u00c3\u00a9.txt", u"\u00e9.txt"},
       "\xC3\xA9.txt",
       u"\u00c3\u00a9.txt"},
      {"not utf-8 at all", {}, "\xFF\xFE", u"\u00ff\u00fe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RemoveTree(install_);
    ASSERT_TRUE(CreateFolder(install_));
    for (const std::u16string& file : c.files) {
      ASSERT_TRUE(CreateFolder(GetFolderPart(install_ + u"/" + file)));
      Write(install_ + u"/" + file, "x");
    }
    Write(install_ + u"/updater.bin", c.line + "\r\n");
    std::vector<std::u16string> list;
    ASSERT_TRUE(UpdateWorker::GetBackupFiles(install_, list));
    EXPECT_EQ(list, (std::vector<std::u16string>{install_ + kPathSeparator + c.entry}));
  }
}

// Files the old release listed and the new one does not are removed after the extraction;
// what no manifest listed stays, and nothing is removed through a link.
TEST_F(ExactInstallTest, RemovesWhatTheReleaseDroppedAndNothingElse) {
  const std::u16string outside = dir_.Child(u"outside");
  struct Case {
    const char* name;
    Tree old_release;
    Tree own;  // the user's, beside the release
    Tree new_release;
    const char16_t* link;  // a folder of the installation made a link to |outside|
    Tree expected;         // the installation afterwards (manifest aside)
  } const cases[] = {
      {"dropped files and their emptied folders",
       {{"a.txt", "old a"}, {"gone/deep/old.txt", "old"}, {"sub/b.txt", "b"},
        {"sub/drop.txt", "drop"}},
       {{"user.ini", "mine"}, {"logs/today.log", "log"}},
       {{"a.txt", "new a"}, {"sub/b.txt", "b"}},
       nullptr,
       {{"a.txt", "new a"}, {"sub/", ""}, {"sub/b.txt", "b"}, {"user.ini", "mine"},
        {"logs/", ""}, {"logs/today.log", "log"}}},
      {"a folder holding the user's file stays",
       {{"a.txt", "old a"}, {"plug/old.dll", "old"}},
       {{"plug/user.cfg", "mine"}},
       {{"a.txt", "new a"}},
       nullptr,
       {{"a.txt", "new a"}, {"plug/", ""}, {"plug/user.cfg", "mine"}}},
      {"a file the new release writes again is kept",
       {{"a.txt", "old a"}, {"b.txt", "old b"}},
       {},
       {{"a.txt", "new a"}, {"b.txt", "new b"}},
       nullptr,
       {{"a.txt", "new a"}, {"b.txt", "new b"}}},
      {"a dropped file behind a linked folder",
       {{"a.txt", "old a"}, {"plugins/old.dll", "old"}},
       {},
       {{"a.txt", "new a"}},
       u"plugins",
       {{"a.txt", "new a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(c.old_release, c.own, "");
    if (c.link != nullptr) {
      test::RemoveTree(install_ + u"/" + c.link);
      test::RemoveTree(outside);
      ASSERT_TRUE(CreateFolder(outside));
      Write(outside + u"/old.dll", "outside");
      if (!test::MakeSymbolicLink(install_ + u"/" + c.link, "../outside")) {
        std::printf("[  NOTE    ] %s: this system cannot show the links of this case\n", c.name);
        continue;
      }
    }
    Pack(c.new_release);
    ASSERT_EQ(RunUpdate(), 1);
    Tree installed = Installed();
    installed.erase("release-manifest.json");
    if (c.link != nullptr) {
      // Whatever a walk shows through the link is the outside's.
      const std::string link = WideToUtf8(c.link);
      for (auto it = installed.begin(); it != installed.end();)
        it = it->first == link || it->first.rfind(link + "/", 0) == 0 ? installed.erase(it)
                                                                       : std::next(it);
      EXPECT_EQ(Read(outside + u"/old.dll"), "outside");
    }
    EXPECT_EQ(test::TreeDifference(installed, c.expected), "");
  }
}

// A release that renames Foo.dll to foo.dll: on Windows that is the same file, which must hold
// the new bytes afterwards (removing "Foo.dll" would delete it); on Linux they are two files
// and the old one goes.
TEST_F(ExactInstallTest, ACaseOnlyRenameKeepsTheNewFile) {
  Install({{"Foo.dll", "old"}}, {}, "");
  Pack({{"foo.dll", "new"}});
  ASSERT_EQ(RunUpdate(), 1);
  EXPECT_EQ(Read(install_ + u"/foo.dll"), "new");
  if (kFilesCarryModes) {
    EXPECT_FALSE(FileExists(install_ + u"/Foo.dll"));
  }
}

// After the extraction every file of the new release is checked against its manifest; one that
// differs fails the update, and the restore brings back the old release exactly: replaced
// files, removed files (a kill between the removal and the end of the update leaves the same
// state: marker and backup) and no file the update created.
TEST_F(ExactInstallTest, AReleaseThatDiffersFromItsManifestIsUndone) {
  const Tree old_release = {{"a.txt", "old a"}, {"gone.txt", "dropped by the new release"}};
  const Tree new_release = {{"a.txt", "new a"}, {"sub/new.txt", "new"}};
  struct Case {
    const char* name;
    std::function<void(ReleaseManifest&)> change;  // the manifest the package carries
    bool linux_only;
  } const cases[] = {
      {"content differs", [](ReleaseManifest& m) { m.files[0].sha256 = std::string(64, 'a'); },
       false},
      {"size differs", [](ReleaseManifest& m) { m.files[0].size += 1; }, false},
      {"a listed file is missing",
       [](ReleaseManifest& m) {
         ManifestFile extra = m.files[0];
         extra.path = u"missing.dll";
         m.files.push_back(extra);
       },
       false},
      {"not executable", [](ReleaseManifest& m) { m.files[0].mode = 0755; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.linux_only && !kFilesCarryModes)
      continue;
    Install(old_release, {{"user.ini", "mine"}}, "");
    const Tree before = Installed();
    ReleaseManifest manifest = ManifestOf(new_release, 2);
    c.change(manifest);
    Pack(new_release, &manifest);
    ASSERT_EQ(RunUpdate(), 0);
    // The dropped file went before the check failed; marker and backup say to restore.
    EXPECT_FALSE(FileExists(install_ + u"/gone.txt"));
    EXPECT_TRUE(HasInterruptedUpdate(install_));
    EXPECT_TRUE(FileExists(temp_ + u"/main.zip"));  // kept, as after any failed extraction
    ASSERT_EQ(RunRollback(), 1);
    EXPECT_EQ(test::TreeDifference(Installed(), before), "");
    EXPECT_FALSE(HasInterruptedUpdate(install_));
  }
  // The same release with its true manifest installs.
  Install(old_release, {{"user.ini", "mine"}}, "");
  Pack(new_release);
  ASSERT_EQ(RunUpdate(), 1);
  EXPECT_FALSE(FileExists(install_ + u"/gone.txt"));
  EXPECT_FALSE(HasInterruptedUpdate(install_));
}

}  // namespace
}  // namespace halvex
