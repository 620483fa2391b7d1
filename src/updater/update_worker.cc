#include "updater/update_worker.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "common/file_util.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/strings.h"
#include "updater/update_step.h"

namespace halvex {

namespace {

constexpr char16_t kBackupListName[] = u"updater.bin";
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

// The next piece of the list file: up to kListPieceChars characters, ending early after a
// line feed. A carriage return right before a line feed is dropped, as a text-mode read does.
// Each byte is one character. False at the end of the file.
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

}  // namespace

UpdateWorker::UpdateWorker(const DownloadLimits& limits)
    : download(std::make_unique<CDownloadTask>(limits)), install_folder(GetModuleFolder()) {
  zip.context = this;
  download->owner = this;
  download->sink = PostDownloadProgress;
}

UpdateWorker::~UpdateWorker() = default;

void UpdateWorker::Post(int32_t kind, intptr_t value) {
  // A window that is gone simply receives nothing.
  DuiLib::PostMessageTo(window, WM_UPDATE_STEP, static_cast<uintptr_t>(kind), value);
}

bool UpdateWorker::StartUpdate(const UpdateDescriptor& release,
                               const std::u16string& package, const std::u16string& backup) {
  if (package.empty() || release.file_url.empty())
    return false;
  backup_path = backup.empty() ? BackupPathFor(install_folder) : backup;
  package_size = static_cast<uint32_t>(release.size);
  package_url = release.file_url;
  package_path = package;
  descriptor = release;
  download->expected_sha256 = release.sha256;
  return StartDetached([this] { UpdateThread(this); });
}

bool UpdateWorker::StartRollback(const std::u16string& backup) {
  backup_path = backup.empty() ? BackupPathFor(install_folder) : backup;
  return StartDetached([this] { RollbackThread(this); });
}

void UpdateWorker::UpdateThread(UpdateWorker* worker) {
  if (worker == nullptr || !worker->Download())
    return;
  // In installer mode the window opens the downloaded file itself; nothing is installed here.
  if (worker->descriptor.is_force)
    return;
  worker->Backup();
  worker->UnzipFile(worker->package_path);
}

void UpdateWorker::RollbackThread(UpdateWorker* worker) {
  if (worker != nullptr)
    worker->UnzipFile(worker->backup_path);
}

bool UpdateWorker::Download() {
  if (FileExists(package_path))
    RemoveFile(package_path);
  bool ok = download != nullptr && download->Fetch(package_url, package_path);
  Post(STEP_DOWNLOAD_DONE, ok ? 1 : 0);
  WriteLogLine("[Download] download package completed, result: " + std::to_string(ok ? 1 : 0));
  return ok;
}

void UpdateWorker::PostDownloadProgress(void* context, uint64_t received) {
  auto* worker = static_cast<UpdateWorker*>(context);
  if (worker == nullptr)
    return;
  if (worker->package_size == 0)
    worker->package_size = 1;
  // 64-bit arithmetic: a hundredfold byte count past 4 GiB must not wrap.
  uint64_t percent = received * 100 / worker->package_size;
  if (percent > 100)
    percent = 100;
  worker->Post(STEP_DOWNLOAD_PROGRESS, static_cast<intptr_t>(percent));
}

bool UpdateWorker::GetBackupFiles(std::vector<std::u16string>& list) {
  std::u16string list_path = install_folder + kPathSeparator + kBackupListName;
  if (!FileExists(list_path))
    return false;
  // Opened for update, as the installer leaves it writable; a list that is read-only or
  // locked is reported and means no backup.
  File file = OpenFile(list_path, FileMode::kReadWrite);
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
    list.push_back(install_folder + kPathSeparator + piece);
  }
  return true;
}

bool UpdateWorker::Backup() {
  std::vector<std::u16string> list;
  if (GetBackupFiles(list) && !list.empty()) {
    zip.zip_sink = PostBackupProgress;
    bool ok = zip.Zip(list, backup_path);
    Post(STEP_BACKUP_DONE, ok ? 1 : 0);
    WriteLogLine("[Backup] zip file completed, result: " + std::to_string(ok ? 1 : 0));
  }
  return true;
}

void UpdateWorker::PostBackupProgress(void* context, int32_t percent) {
  if (context != nullptr)
    static_cast<UpdateWorker*>(context)->Post(STEP_BACKUP_PROGRESS, percent);
}

bool UpdateWorker::UnzipFile(const std::u16string& archive_path) {
  std::u16string source = archive_path;
  ReplaceAll(source, u"\\", u"/");
  std::u16string destination = install_folder;
  ReplaceAll(destination, u"\\", u"/");
  bool ok = zip.Unzip(source, destination, PostUnzipProgress);
  // The archive goes once every entry is in place, before the window hears of it, so whatever
  // it does next finds the files as they will stay. One that failed stays for the restore.
  if (ok)
    RemoveFile(archive_path);
  Post(STEP_UNZIP_DONE, ok ? 1 : 0);
  WriteLogLine("[UnzipFile] unzip file completed, result: " + std::to_string(ok ? 1 : 0));
  return ok;
}

void UpdateWorker::PostUnzipProgress(void* context, int32_t percent) {
  if (context != nullptr)
    static_cast<UpdateWorker*>(context)->Post(STEP_UNZIP_PROGRESS, percent);
}

}  // namespace halvex
