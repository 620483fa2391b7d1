#include "updater/update_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/file_util.h"
#include "common/folder.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/strings.h"
#include "release/release_manifest.h"
#include "release/update_marker.h"
#include "updater/delta_update.h"
#include "updater/install_files.h"
#include "updater/update_step.h"
#include "zip/archive_entry.h"
#include "zip/archive_listing.h"
#include "zip/archive_survey.h"
#include "zip/zip_file.h"

namespace halvex {

namespace {

constexpr char16_t kBackupListName[] = u"updater.bin";
// What one entry costs on the volume besides its bytes: the rest of its last cluster and its
// directory record.
constexpr uint64_t kEntryAllowance = 4096;

uint64_t AddSaturating(uint64_t a, uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}
constexpr size_t kListPieceChars = 259;  // a line is read in pieces of at most this many

// Runs |body| on a thread of its own that nobody joins: it ends with its work or with the
// process. False when the thread could not be created.
template <typename Body>
bool StartDetached(Body body) {
  try {
    std::thread(body).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Bytes of an open file one at a time, read in blocks, with one byte of push-back.
class ByteReader {
 public:
  static constexpr int kEnd = -1;
  explicit ByteReader(File& file) : file_(file) {}

  int Get() {
    if (pushed_back_ != kEnd) {
      int c = pushed_back_;
      pushed_back_ = kEnd;
      return c;
    }
    if (next_ == end_) {
      int64_t n = file_.Read(buffer_, sizeof(buffer_));
      if (n <= 0)
        return kEnd;
      next_ = 0;
      end_ = static_cast<size_t>(n);
    }
    return buffer_[next_++];
  }
  void Unget(int c) { pushed_back_ = c; }

 private:
  File& file_;
  unsigned char buffer_[4096];
  size_t next_ = 0;
  size_t end_ = 0;
  int pushed_back_ = kEnd;
};

// The next piece of the list file: up to kListPieceChars characters, ending early after a
// line feed. A carriage return right before a line feed is dropped, as a text-mode read does.
// Each byte is one character. False at the end of the file.
bool ReadListPiece(ByteReader& reader, std::u16string& piece) {
  piece.clear();
  while (piece.size() < kListPieceChars) {
    int c = reader.Get();
    if (c == ByteReader::kEnd)
      break;
    if (c == '\r') {
      int next = reader.Get();
      if (next == '\n') {
        c = '\n';
      } else if (next != ByteReader::kEnd) {
        reader.Unget(next);
      }
    }
    piece.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    if (c == '\n')
      break;
  }
  return !piece.empty();
}

// Whether anything, a file, a folder or a link, has the name |path|.
bool NamesSomething(const std::u16string& path) {
  std::u16string parent;
  NativePath name;
  if (!SplitLastComponent(path, parent, name))
    return false;
  Folder folder = Folder::Open(parent);
  return folder.IsValid() && folder.Inspect(name) != EntryKind::kMissing;
}

// A line of the backup list as the name it stands for. The list is read one byte per
// character, as it always was; but an editor saves a folder named in Chinese as UTF-8, whose
// single-byte reading names nothing. Such a line, when its UTF-8 reading names something in
// the installation, stands for that.
std::u16string ListLineName(const std::u16string& install_folder, const std::u16string& piece) {
  bool high = std::any_of(piece.begin(), piece.end(), [](char16_t c) { return c >= 0x80; });
  if (!high || NamesSomething(install_folder + kPathSeparator + piece))
    return piece;
  std::string bytes(piece.begin(), piece.end());
  std::u16string wide = Utf8ToWide(bytes);
  // Bytes that are no UTF-8 would come back as U+FFFD and name something else.
  if (WideToUtf8(wide) != bytes || !NamesSomething(install_folder + kPathSeparator + wide))
    return piece;
  return wide;
}

}  // namespace

uint64_t UpdateSpaceNeeded(uint64_t expanded_size, uint64_t entries, uint64_t backup_size) {
  uint64_t allowance =
      entries > UINT64_MAX / kEntryAllowance ? UINT64_MAX : entries * kEntryAllowance;
  return AddSaturating(AddSaturating(expanded_size, allowance), backup_size);
}

PackageFit CheckPackageFits(const File& package,
                            const std::u16string& install_folder,
                            const std::vector<std::u16string>& backup_list,
                            bool (*free_space)(const std::u16string& folder, uint64_t& bytes)) {
  zip::ArchiveSurvey survey;
  zip::SurveyResult result = zip::SurveyArchive(package, survey);
  if (result == zip::SurveyResult::kTooManyEntries) {
    WriteLogLine("[CheckPackage] the package has more than " +
                 std::to_string(zip::kMaxArchiveEntries) + " entries");
    return PackageFit::kUnsafe;
  }
  if (result == zip::SurveyResult::kOverlapping) {
    WriteLogLine("[CheckPackage] entries of the package overlap");
    return PackageFit::kUnsafe;
  }
  // An unreadable archive is left to the extraction, which stops at the first bad entry;
  // what comes before it is counted.
  uint64_t backup = UpdateWorker::BackupSizeEstimate(backup_list);
  uint64_t needed = UpdateSpaceNeeded(survey.expanded_size, survey.entries, backup);
  uint64_t available = 0;
  if (free_space == nullptr || !free_space(install_folder, available)) {
    // A volume that does not say (some network shares) is not a reason to refuse.
    WriteLogLine("[CheckPackage] the free space of the installation's volume is unknown");
    return PackageFit::kFits;
  }
  if (needed > available) {
    WriteLogLine("[CheckPackage] the update needs " + std::to_string(needed) +
                 " bytes, the installation's volume has " + std::to_string(available));
    return PackageFit::kNoRoom;
  }
  return PackageFit::kFits;
}

// How many threads run and how many are between a step's report and its console line.
struct UpdateWorker::Threads {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int reporting = 0;

  void Add(int& counter, int delta) {
    std::lock_guard<std::mutex> lock(mutex);
    counter += delta;
    changed.notify_all();
  }
  bool WaitUntilZero(const int& counter, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return counter == 0; });
  }
};

// Everything one worker thread needs, owned by that thread.
class UpdateWorker::Job {
 public:
  Job(message_layer::WindowHandle window,
      const UpdateWorkerOptions& options,
      std::shared_ptr<Threads> threads)
      : window_(window),
        install_folder_(options.install_folder.empty() ? GetModuleFolder()
                                                       : options.install_folder),
        free_space_(options.free_space),
        after_download_(options.after_download),
        download_(options.limits),
        threads_(std::move(threads)) {
    zip_.context = this;
    // The backup reads nothing outside the installation and never through a link.
    zip_.zip_root = install_folder_;
    zip_.create_sink = NoteCreated;
    download_.owner = this;
    download_.sink = PostDownloadProgress;
  }

  void SetUpdate(const UpdateDescriptor& descriptor, const std::u16string& package_path) {
    release_ = descriptor;
    package_size_ = static_cast<uint32_t>(descriptor.size);
    package_url_ = descriptor.file_url;
    package_path_ = package_path;
    download_.expected_sha256 = descriptor.sha256;
    download_.expected_size = package_size_;
  }
  void SetBackupPath(const std::u16string& backup_path) {
    backup_path_ = backup_path.empty() ? BackupPathFor(install_folder_) : backup_path;
  }

  // The update thread: download, then (unless in installer mode) backup and extraction.
  void RunUpdate() {
    // A delta package for the installed release goes first; whatever keeps it from being
    // installed leaves the installation as it was, and the full package follows.
    if (!release_.is_force) {
      RemoveStaleDeltaPackages(package_path_);
      if (RunDeltaUpdate(DeltaJobFor()) != DeltaOutcome::kNotUsed)
        return;
    }
    if (!Download())
      return;
    // In installer mode the window opens the downloaded file itself; nothing is installed.
    if (release_.is_force)
      return;
    if (!Backup())
      return;
    // From here until the package is in place, a crash or a kill leaves a marker beside the
    // backup, so that the next start restores the backup before anything else.
    if (backed_up_)
      marker_.Begin(install_folder_, release_);
    UnzipFile(package_path_, &package_, [this] {
      // Until the marker goes, a kill leaves it and the backup, which holds every file
      // removed here: the next start restores them too.
      if (!FinishInstallation())
        return false;
      marker_.Finish();
      return true;
    });
  }

  // The rollback thread. A restore after an interrupted or failed update also takes away what
  // that update created, and with it the marker.
  void RunRollback() {
    UnzipFile(backup_path_, nullptr, [this] {
      RemoveCreatedAndMarker(install_folder_);
      return true;
    });
  }

 private:
  // The delta path's view of this job (updater/delta_update.h).
  DeltaJob DeltaJobFor() {
    return DeltaJob{release_,     install_folder_,    package_path_,      backup_path_,
                    download_,    package_size_,      zip_,               marker_,
                    free_space_,  PostBackupProgress, PostUnzipProgress, ReportFor,
                    this};
  }
  static void ReportFor(void* context, int32_t kind, bool ok, const char* line) {
    static_cast<Job*>(context)->Report(kind, ok, line);
  }

  // The package is held open from here to the end of its extraction: it is hashed, surveyed
  // and extracted through that one handle, so what was checked is what is installed,
  // whatever happens to its name meanwhile.
  bool Download() {
    bool ok = download_.Fetch(package_url_, package_path_, package_);
    if (!ok && download_.write_error() != 0)
      WriteLogLine("[Download] cannot write the package " + WideToUtf8(package_path_) +
                   ", error: " + DescribeSystemError(download_.write_error()));
    // A package that cannot fit is refused here, as one that fails its hash: nothing has been
    // touched yet and the running client has not been asked to end.
    if (ok && !release_.is_force && (!PlanChanges() || !PackageFits())) {
      ok = false;
      package_.Close();
      RemoveFile(package_path_);
    }
    // In installer mode the window hands the file to the system by its name, which must be
    // free to open.
    if (release_.is_force)
      package_.Close();
    Report(STEP_DOWNLOAD_DONE, ok, "[Download] download package completed, result: ");
    if (after_download_)
      after_download_();
    return ok;
  }

  // What the update will change besides the files the package holds, read before anything is
  // touched: the release manifest the package carries (a package without one installs as
  // before), the installation's own, the files the new release drops, and the backup's list:
  // what updater.bin names, every installed file the package replaces and every file the
  // update will remove. False, with a log line, for a package whose manifest cannot be read:
  // nothing could be checked or removed by it, and it would land as the installation's record.
  bool PlanChanges() {
    std::string text;
    zip::EntryReadResult read = zip::ReadArchiveEntry(package_, WideToUtf8(kReleaseManifestName),
                                                      kMaxManifestBytes, text);
    if (read == zip::EntryReadResult::kTooLarge ||
        (read == zip::EntryReadResult::kRead && !ParseReleaseManifest(text, new_manifest_))) {
      WriteLogLine("[CheckPackage] the package's release manifest cannot be read");
      return false;
    }
    // A damaged archive is left to the extraction, which fails on it.
    has_new_manifest_ = read == zip::EntryReadResult::kRead;
    std::vector<std::u16string> package_files;
    zip::ListArchiveFiles(package_, package_files);
    std::vector<std::u16string> replaced = InstalledFilesAmong(install_folder_, package_files);
    std::vector<std::u16string> removed;
    ReleaseManifest old_manifest;
    std::string old_hash;
    if (has_new_manifest_ && ReadInstalledManifest(install_folder_, old_manifest, old_hash)) {
      // A file the package writes is never taken away after it, manifest or not.
      std::vector<std::u16string> dropped = DroppedFiles(old_manifest, new_manifest_);
      std::vector<std::u16string> written;
      for (const std::u16string& path : package_files)
        written.push_back(PathCaseKey(path));
      std::sort(written.begin(), written.end());
      for (const std::u16string& path : dropped) {
        if (!std::binary_search(written.begin(), written.end(), PathCaseKey(path)))
          dropped_.push_back(path);
      }
      removed = InstalledFilesAmong(install_folder_, dropped_);
    }
    std::vector<std::u16string> listed;
    GetBackupFiles(install_folder_, listed);
    std::vector<std::u16string> derived = replaced;
    derived.insert(derived.end(), removed.begin(), removed.end());
    backup_list_ = MergeBackupList(install_folder_, listed, derived);
    WriteLogLine("[Backup] backup list: named by " + WideToUtf8(kBackupListName) + " " +
                 std::to_string(listed.size()) + ", replaced by the package " +
                 std::to_string(replaced.size()) + ", removed by the update " +
                 std::to_string(removed.size()) + ", paths in all " +
                 std::to_string(backup_list_.size()));
    return true;
  }

  bool PackageFits() {
    return CheckPackageFits(package_, install_folder_, backup_list_, free_space_) ==
           PackageFit::kFits;
  }

  // True when the extraction may go ahead: the files it replaces or removes are safe in the
  // backup, or there are none. A package with a manifest is backed up even then (an empty
  // backup): its check may still fail after the extraction, and the restore that follows
  // takes away what the extraction created only when there is a backup and a marker.
  bool Backup() {
    if (backup_list_.empty() && !has_new_manifest_)
      return true;
    zip_.zip_sink = PostBackupProgress;
    bool ok = zip_.Zip(backup_list_, backup_path_);
    backed_up_ = ok;
    if (!ok) {
      // Without a complete backup a failed extraction could not be undone, so nothing is
      // installed. A partial archive must not pass for a backup later, and the package goes
      // as after any update that ends here.
      RemoveFile(backup_path_);
      package_.Close();  // a held file cannot be deleted on Windows
      RemoveFile(package_path_);
    }
    Report(STEP_BACKUP_DONE, ok, "[Backup] zip file completed, result: ");
    return ok;
  }

  // After a complete extraction of the package: the files the new release dropped go, and
  // every file of the new release must hold what its manifest says. False when either fails;
  // the update then ends as a failed extraction and the window restores the backup.
  bool FinishInstallation() {
    if (!has_new_manifest_)
      return true;
    if (!dropped_.empty() && !RemoveDroppedFiles(install_folder_, dropped_, new_manifest_))
      return false;
    return VerifyInstalledFiles(install_folder_, new_manifest_);
  }

  // Extracts |held| when given (the package, read through the handle it was checked
  // through), else the archive at |archive_path|. |on_success| runs after a complete
  // extraction, before the report; when it fails, so does the step.
  bool UnzipFile(const std::u16string& archive_path,
                 File* held,
                 const std::function<bool()>& on_success) {
    std::u16string destination = install_folder_;
    ReplaceAll(destination, u"\\", u"/");
    bool ok = false;
    if (held != nullptr) {
      ok = held->IsValid() && zip_.Unzip(*held, destination, PostUnzipProgress);
      // Held to the end of the extraction and no longer: on Windows the name cannot be
      // deleted while it is open.
      held->Close();
    } else {
      std::u16string source = archive_path;
      ReplaceAll(source, u"\\", u"/");
      ok = zip_.Unzip(source, destination, PostUnzipProgress);
    }
    // The archive goes once every entry is in place, before the window hears of it, so
    // whatever it does next finds the files as they will stay. One that failed stays for the
    // restore.
    if (ok)
      ok = on_success();
    if (ok)
      RemoveFile(archive_path);
    Report(STEP_UNZIP_DONE, ok, "[UnzipFile] unzip file completed, result: ");
    return ok;
  }

  // A step's result: first the report to the window, then its console line.
  void Report(int32_t kind, bool ok, const char* line) {
    threads_->Add(threads_->reporting, 1);
    Post(kind, ok ? 1 : 0);
    WriteLogLine(line + std::to_string(ok ? 1 : 0));
    threads_->Add(threads_->reporting, -1);
  }

  void Post(int32_t kind, intptr_t value) {
    // A window that is gone simply receives nothing.
    message_layer::PostMessageTo(window_, WM_UPDATE_STEP, static_cast<uintptr_t>(kind), value);
  }

  static void PostDownloadProgress(void* context, uint64_t received) {
    auto* job = static_cast<Job*>(context);
    if (job->package_size_ == 0)
      job->package_size_ = 1;
    // 64-bit arithmetic: a hundredfold byte count past 4 GiB must not wrap.
    uint64_t percent = received * 100 / job->package_size_;
    if (percent > 100)
      percent = 100;
    job->Post(STEP_DOWNLOAD_PROGRESS, static_cast<intptr_t>(percent));
  }
  static void PostBackupProgress(void* context, int32_t percent) {
    // A list of thousands of files would otherwise post the same value thousands of times.
    auto* job = static_cast<Job*>(context);
    if (percent == job->backup_percent_)
      return;
    job->backup_percent_ = percent;
    job->Post(STEP_BACKUP_PROGRESS, percent);
  }
  static void PostUnzipProgress(void* context, int32_t percent) {
    static_cast<Job*>(context)->Post(STEP_UNZIP_PROGRESS, percent);
  }
  // The marker learns of every file and folder the extraction creates before it exists.
  static void NoteCreated(void* context, const std::u16string& path) {
    static_cast<Job*>(context)->marker_.RecordCreated(path);
  }

  const message_layer::WindowHandle window_;
  const std::u16string install_folder_;
  UpdateDescriptor release_;
  uint32_t package_size_ = 0;
  bool backed_up_ = false;
  int32_t backup_percent_ = -1;
  // What PlanChanges found: the backup's list, the new release's manifest (when the package
  // carries one) and the installation's files it drops.
  std::vector<std::u16string> backup_list_;
  bool has_new_manifest_ = false;
  ReleaseManifest new_manifest_;
  std::vector<std::u16string> dropped_;
  UpdateMarker marker_;
  std::u16string package_url_;
  std::u16string package_path_;
  File package_;  // the downloaded package, held from its download to its extraction
  bool (*const free_space_)(const std::u16string& folder, uint64_t& bytes);
  const std::function<void()> after_download_;
  std::u16string backup_path_;
  CDownloadTask download_;
  CZipFile zip_;
  std::shared_ptr<Threads> threads_;
};

UpdateWorker::UpdateWorker(const UpdateWorkerOptions& options)
    : options_(options), threads_(std::make_shared<Threads>()) {}

UpdateWorker::~UpdateWorker() = default;

bool UpdateWorker::StartUpdate(const UpdateDescriptor& descriptor,
                               const std::u16string& package_path,
                               const std::u16string& backup_path) {
  if (package_path.empty() || descriptor.file_url.empty())
    return false;
  auto job = std::make_unique<Job>(window_, options_, threads_);
  job->SetUpdate(descriptor, package_path);
  job->SetBackupPath(backup_path);
  return Start(std::move(job), false);
}

bool UpdateWorker::StartRollback(const std::u16string& backup_path) {
  auto job = std::make_unique<Job>(window_, options_, threads_);
  job->SetBackupPath(backup_path);
  return Start(std::move(job), true);
}

bool UpdateWorker::Start(std::unique_ptr<Job> job, bool rollback) {
  std::shared_ptr<Threads> threads = threads_;
  threads->Add(threads->running, 1);
  std::shared_ptr<Job> owned(std::move(job));
  bool started = StartDetached([owned, threads, rollback]() mutable {
    if (rollback)
      owned->RunRollback();
    else
      owned->RunUpdate();
    owned.reset();
    threads->Add(threads->running, -1);
  });
  if (!started)
    threads->Add(threads->running, -1);
  return started;
}

bool UpdateWorker::WaitForThreads(uint32_t timeout_ms) {
  return threads_->WaitUntilZero(threads_->running, timeout_ms);
}

void UpdateWorker::WaitForStepLines(uint32_t timeout_ms) {
  threads_->WaitUntilZero(threads_->reporting, timeout_ms);
}

uint64_t UpdateWorker::BackupSizeEstimate(const std::vector<std::u16string>& list) {
  uint64_t total = 0;
  std::vector<std::u16string> folders;
  for (const std::u16string& path : list) {
    std::vector<FolderEntry> entries;
    if (ListFolder(path, entries))
      folders.push_back(path);
    else
      total = AddSaturating(total, GetFileSizeByPath(path));
  }
  // Links to folders are listed as non-folders, so this walk never loops.
  while (!folders.empty()) {
    std::u16string folder = std::move(folders.back());
    folders.pop_back();
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, entries))
      continue;
    for (const FolderEntry& entry : entries) {
      std::u16string child = folder + kPathSeparator + entry.name;
      if (entry.is_folder)
        folders.push_back(child);
      else
        total = AddSaturating(total, GetFileSizeByPath(child));
    }
  }
  return total;
}

bool UpdateWorker::GetBackupFiles(const std::u16string& install_folder,
                                  std::vector<std::u16string>& list) {
  std::u16string list_path = install_folder + kPathSeparator + kBackupListName;
  if (!FileExists(list_path))
    return false;
  // Only read: a list the installer left read-only serves as well.
  File file = OpenFile(list_path, FileMode::kRead);
  if (!file.IsValid()) {
    WriteLogLine("[GetBackupFiles] open file<" + WideToUtf8(list_path) +
                 "> failed, error: " + std::to_string(LastErrorCode()));
    return false;
  }
  ByteReader reader(file);
  std::u16string piece;
  while (ReadListPiece(reader, piece)) {
    if (!piece.empty() && piece.back() == u'\n')
      piece.pop_back();
    // The same rule as for archive entries: a line that climbs out of the installation, or
    // names an absolute path or a drive, would back up (and a restore bring in) files that
    // are not the installation's.
    if (RelativeDepth(piece) < 0) {
      WriteLogLine("[GetBackupFiles] skipped " + WideToUtf8(piece) + ": outside the installation");
      continue;
    }
    list.push_back(install_folder + kPathSeparator + ListLineName(install_folder, piece));
  }
  return true;
}

}  // namespace halvex
