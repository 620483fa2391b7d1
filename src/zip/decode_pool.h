#pragma once

// The entries of one extraction on their way from the archive to their temporary files, and
// the pool that decodes them ahead. The extracting thread owns the pool and is the only one
// that calls it; the pool's own helper thread decodes entries and closes replaced files.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/file.h"
#include "common/folder.h"
#include "zip/entry_decoder.h"

namespace halvex {
namespace zip {
namespace internal {

// A file entry between the moment its temporary file is created and the moment it is put in
// place (or given up). The extracting thread prepares it, feeds it its stored bytes and puts
// it in place; whichever thread decodes it writes the temporary file and closes it.
struct PendingFile {
  // Set by the extracting thread before the entry is handed to the pool.
  uint64_t index = 0;
  std::u16string path;      // destination + "/" + relative, as the create sink is told
  std::u16string relative;  // below the destination, '/' between levels
  Folder folder;            // the folder the file goes into, reached without links
  NativePath target;        // its name there
  NativePath temporary;     // the temporary file's name there
  size_t slot = 0;
  bool deflated = false;
  uint64_t size = 0;
  uint32_t crc = 0;
  uint32_t permissions = 0;    // on Linux
  uint64_t stored_offset = 0;  // where its stored bytes lie in the archive
  uint64_t stored_size = 0;
  // For a patch entry: the installed file it applies to; released before the rename.
  std::unique_ptr<PatchSource> patch;
  bool decoded_ahead = false;  // handed to the pool rather than decoded on the spot
  bool redo = false;           // what was written ahead is dropped: write it again in turn
  File file;
  // Under the pool's lock while the entry is in the pool.
  std::deque<std::string> pieces;
  bool input_complete = false;
  bool input_failed = false;  // the archive could not be read: the entry is bad
  bool stopped = false;       // the decoder wants no more bytes
  bool done = false;
  DataOutcome outcome = DataOutcome::kOk;
  int error = 0;  // the system's error code when the file could not be written
};

// Decodes entries on a helper thread, and on the extracting thread while it would otherwise
// wait.
class DecodePool {
 public:
  DecodePool();
  ~DecodePool();

  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  void Submit(const std::shared_ptr<PendingFile>& entry);

  // The next stored bytes of |entry|, the entry being read. False once it wants no more.
  bool Feed(PendingFile& entry, const char* data, size_t size);

  // No more bytes for |entry|; |failed| when the archive could not be read to its end.
  void EndInput(PendingFile& entry, bool failed);

  bool IsDone(PendingFile& entry);

  // Returns once |entry| is decoded (its input must be complete).
  void Complete(PendingFile& entry);

  // Closes |file| on the helper thread: closing the last handle on a replaced file frees its
  // pages and blocks, which need not hold up the extracting thread.
  void CloseLater(File file);

  // Ends |entry| as soon as possible; its file is given up.
  void Cancel(PendingFile& entry);

 private:
  void Run();

  // Decodes the oldest queued entry whose bytes are all there on this thread; false when there
  // is none. Called and returns with the lock held.
  bool DecodeQueued(std::unique_lock<std::mutex>& lock);

  // Decodes |entry|, waiting for its bytes as they come. Called and returns with the lock held.
  void Decode(PendingFile& entry, EntryDecoder& decoder, std::unique_lock<std::mutex>& lock);

  EntryDecoder own_;  // the extracting thread's, when it helps
  std::mutex mutex_;
  std::condition_variable wake_;   // work for the helper: an entry, bytes, an end, quitting
  std::condition_variable space_;  // bytes were taken
  std::condition_variable done_;   // an entry is decoded
  std::deque<std::shared_ptr<PendingFile>> queue_;
  std::vector<File> to_close_;
  size_t buffered_ = 0;
  bool quit_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace internal
}  // namespace zip
}  // namespace halvex
