#pragma once

// The updater's worker: the update thread (download, backup of the installation, extraction
// of the package) and the rollback thread (extraction of the backup).
//
// Each thread owns a copy of everything it needs (the job: descriptor, paths, the download
// task and the archive component), so it never reads the worker object, which may go away
// while the thread finishes. The threads report only by posting WM_UPDATE_STEP to the window
// given by SetWindow; they are never joined and end with their work or with the process. At
// most one thread does work at a time: the rollback is started only after the update
// thread's last report.
//
// Threads: every member function runs on the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file.h"
#include "download/http_download.h"
#include "message/message_loop.h"
#include "release/update_descriptor.h"

namespace halvex {

struct UpdateWorkerOptions {
  DownloadLimits limits;
  // The folder that is backed up and extracted over; empty: the updater's own folder.
  std::u16string install_folder;
  // How much the installation's volume can still take (QueryFreeSpace); tests give a volume
  // of any size.
  bool (*free_space)(const std::u16string& folder, uint64_t& bytes) = &QueryFreeSpace;
  // Run on the update thread right after the download's report, before the backup: the
  // moment another program would pick to change the package. For tests; empty in the
  // programs.
  std::function<void()> after_download;
};

// The space an update needs on the installation's volume beyond what is there: what the
// package expands to, one cluster per entry for its last partial block and its directory
// record, and the backup archive, counted at the full size of the files it stores (it
// compresses them, so it takes no more). Saturates instead of wrapping.
uint64_t UpdateSpaceNeeded(uint64_t expanded_size, uint64_t entries, uint64_t backup_size);

enum class PackageFit {
  kFits,
  kNoRoom,  // what it expands to and the backup do not fit on the installation's volume
  kUnsafe,  // more entries than allowed, or entries sharing stored bytes
};
// Whether |package| (held open) may be extracted over |install_folder| at all, judged from its
// directory before anything is changed: not more entries than allowed, no entries sharing
// stored bytes, and what it expands to fits on the volume together with the backup of
// |backup_list| that comes first. A volume that cannot say how much it holds is not a reason
// to refuse. Anything but kFits is explained by a "[CheckPackage]" line.
PackageFit CheckPackageFits(const File& package,
                            const std::u16string& install_folder,
                            const std::vector<std::u16string>& backup_list,
                            bool (*free_space)(const std::u16string& folder, uint64_t& bytes));

class UpdateWorker {
 public:
  explicit UpdateWorker(const UpdateWorkerOptions& options = UpdateWorkerOptions());
  virtual ~UpdateWorker();
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;

  // Where the threads started from now on post their reports.
  void SetWindow(message_layer::WindowHandle window) { window_ = window; }

  // Copies the inputs and starts the update thread. False, with nothing started, when the
  // package path or the descriptor's address is empty, or the thread cannot be created. An
  // empty |backup_path| means the installation folder's "main.zip.bak".
  bool StartUpdate(const UpdateDescriptor& descriptor,
                   const std::u16string& package_path,
                   const std::u16string& backup_path);

  // Starts the rollback thread, which extracts |backup_path| (default as above) over the
  // installation folder.
  bool StartRollback(const std::u16string& backup_path);

  // Waits up to |timeout_ms| until no thread started here runs any more; true when none does.
  bool WaitForThreads(uint32_t timeout_ms);

  // Waits up to |timeout_ms| while a thread is between posting a step's result and writing
  // that step's console line, so a program that ends on the report still prints the line.
  void WaitForStepLines(uint32_t timeout_ms);

  // The bytes the files and folders of |list| (as GetBackupFiles gives it) hold, folders
  // counted with everything below them; links to folders are not followed, and what cannot
  // be read counts as nothing, as the backup leaves it out.
  static uint64_t BackupSizeEstimate(const std::vector<std::u16string>& list);

  // The entries of the installation's backup list "updater.bin" as full paths; false when
  // there is no list or it cannot be opened for reading. Each byte is one character; a line
  // whose bytes name nothing that way but, read as UTF-8, name something in the installation
  // stands for that name. A line that would lead out of the installation (RelativeDepth below
  // 0: "..", an absolute path, a drive) is skipped with a line on standard output.
  //
  // The update backs up these entries and, besides them, every installed file the package
  // replaces and every file the update removes (see updater/install_files.h).
  static bool GetBackupFiles(const std::u16string& install_folder,
                             std::vector<std::u16string>& list);

 private:
  class Job;
  struct Threads;

  bool Start(std::unique_ptr<Job> job, bool rollback);

  UpdateWorkerOptions options_;
  message_layer::WindowHandle window_ = 0;
  // Shared with the threads, which outlive the worker when it goes first.
  std::shared_ptr<Threads> threads_;
};

}  // namespace halvex
