#pragma once

// The updater's worker: the update thread (download, backup of the installation, extraction
// of the package) and the rollback thread (extraction of the backup). Owned by the updater
// window for the life of the process. The threads report only by posting WM_UPDATE_STEP to
// |window|; they are never joined and end with the process. The window thread must not touch
// the worker while a thread runs; at most one thread runs at a time.

#include <memory>
#include <string>
#include <vector>

#include "duilib/message_loop.h"
#include "download/http_download.h"
#include "updater/update_descriptor.h"
#include "zip/zip_file.h"

namespace halvex {

class UpdateWorker {
 public:
  explicit UpdateWorker(const DownloadLimits& limits = DownloadLimits());
  virtual ~UpdateWorker();
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;

  // Copies the inputs and starts the update thread. False, with nothing started, when the
  // package path or the descriptor's address is empty, or the thread cannot be created. An
  // empty |backup_path| means the installation folder's "main.zip.bak".
  bool StartUpdate(const UpdateDescriptor& descriptor, const std::u16string& package_path,
                   const std::u16string& backup_path);

  // Starts the rollback thread, which extracts |backup_path| (default as above) over the
  // installation folder.
  bool StartRollback(const std::u16string& backup_path);

  // The steps, each run on a worker thread.
  bool Download();
  bool Backup();
  bool GetBackupFiles(std::vector<std::u16string>& list);
  bool UnzipFile(const std::u16string& archive_path);

  DuiLib::WindowHandle window = 0;
  uint32_t package_size = 0;
  UpdateDescriptor descriptor;
  CZipFile zip;
  std::u16string backup_path;
  std::u16string package_url;
  std::u16string package_path;
  std::unique_ptr<CDownloadTask> download;
  // The folder that is backed up and extracted over: the updater's own folder. Tests point it
  // elsewhere.
  std::u16string install_folder;

 private:
  static void UpdateThread(UpdateWorker* worker);
  static void RollbackThread(UpdateWorker* worker);
  static void PostDownloadProgress(void* worker, uint64_t received);
  static void PostBackupProgress(void* worker, int32_t percent);
  static void PostUnzipProgress(void* worker, int32_t percent);
  void Post(int32_t kind, intptr_t value);
};

}  // namespace halvex
