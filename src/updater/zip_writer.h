#pragma once

// Writes one archive entry by entry: local header, data (DEFLATE level 8 or stored), the
// header fixed with the final CRC and sizes, and at the end the central directory. Results
// are the numeric codes of zip_format.h; 0 is success.
//
// The writer is driven by one thread. When it is told which file comes next (Prefetch), a
// second thread of its own compresses that file while the caller's thread finishes the
// current one; the caller's thread then takes the rest over. The archive's bytes are the
// same as without that help; at most kLookaheadBytes of compressed data wait in memory.

#include <cstdint>
#include <memory>
#include <string>

#include "updater/zip_format.h"
#include "updater/zip_io.h"

namespace halvex {
namespace zip {

struct ZipWriterOptions {
  // Without Zip64 every offset, size and count must stay below the value that means "see the
  // Zip64 record". Tests lower these to reach the limits with small files.
  uint64_t archive_limit = 0xFFFFFFFF;  // every entry ends below this offset
  uint64_t file_limit = 0xFFFFFFFF;     // a source this large or larger is refused
  uint32_t max_entries = 0xFFFE;        // entries the archive may hold
  // Compress the prefetched file on a second thread (when the machine has two cores).
  bool parallel = true;
};

class ZipWriter {
 public:
  explicit ZipWriter(const ZipWriterOptions& options = ZipWriterOptions());
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Creates the archive (emptying an existing file); false when it cannot be created.
  bool Create(const NativePath& path);

  // Adds the file |source| under |name| (relative, '\' or '/' between components).
  uint32_t AddFileEntry(const std::string& name, const NativePath& source);
  // Adds an empty folder entry; its name gets a trailing '/'.
  uint32_t AddFolderEntry(const std::string& name);

  // Says that AddFileEntry(name, source) is likely to come next, so its compression can start
  // now. Only a hint: the work is thrown away when another entry comes instead.
  void Prefetch(const std::string& name, const NativePath& source);

  // Writes the central directory and the end record and closes the file. kWriteFailed when a
  // write or the close failed (every record is still attempted).
  uint32_t CloseArchive();

  // Bytes written so far (the offset of the next entry).
  uint64_t offset() const { return offset_; }

 private:
  struct Job;
  class Prefetcher;

  std::unique_ptr<Job> NewJob(const std::string& stored_name, const NativePath& source);
  void Prepare(Job& job);
  bool Step(Job& job, char* input);
  bool FlushPending();
  uint32_t Abandon(uint64_t header_offset);
  uint32_t WriteFileEntry(Job& job);

  ZipWriterOptions options_;
  File file_;
  bool failed_ = false;
  bool closed_ = false;
  uint64_t offset_ = 0;
  uint32_t entries_ = 0;
  std::string central_;  // central headers of the entries written so far
  std::string pending_;  // bytes of the current entry not yet handed to the file
  std::unique_ptr<char[]> input_;
  std::unique_ptr<Prefetcher> prefetcher_;
};

}  // namespace zip
}  // namespace halvex
