#pragma once

// Writes one archive entry by entry: local header, data (DEFLATE level 8 or stored), the
// header fixed with the final CRC and sizes, and at the end the central directory. Results
// are the numeric codes of zip_format.h; 0 is success.
//
// The writer is driven by one thread. Files are compressed in blocks of 1 MiB, each primed
// with the 32 KiB before it and ended with a sync flush, so a thread of the writer's own can
// compress some blocks while the caller's thread compresses others and writes them in order
// (and, when told which file comes next, starts on that one early). The bytes depend only on
// the blocks, never on which thread did what; a few blocks are held in memory at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/zip_format.h"
#include "zip/zip_io.h"

namespace halvex {
namespace zip {

struct ZipWriterOptions {
  // Without Zip64 every offset, size and count must stay below the value that means "see the
  // Zip64 record". Tests lower these to reach the limits with small files.
  uint64_t archive_limit = 0xFFFFFFFF;  // every entry ends below this offset
  uint64_t file_limit = 0xFFFFFFFF;     // a source this large or larger is refused
  uint32_t max_entries = 0xFFFE;        // entries the archive may hold
  // Compress on a second thread as well (when the machine has two cores).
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

  // Adds the file |source| under |name| (relative, '\' or '/' between components). A link
  // is never read through: a source that is a link is unreadable.
  uint32_t AddFileEntry(const std::string& name, const NativePath& source);
  // The same for the file |leaf| in |folder|.
  uint32_t AddFileEntry(const std::string& name, const Folder& folder, const NativePath& leaf);
  // Adds an empty folder entry; its name gets a trailing '/'.
  uint32_t AddFolderEntry(const std::string& name);

  // An entry whose data the caller has already encoded (a method the writer does not apply
  // itself, such as a zstd frame): the headers record |method|, |crc| and |uncompressed_size| of
  // the bytes the data decodes to, and the same Unix mode as a file entry (a regular file the
  // owner may read and write, and run when |executable|).
  struct RawEntry {
    std::string name;  // as AddFileEntry takes it
    uint16_t method = kMethodStored;
    uint32_t crc = 0;
    uint64_t uncompressed_size = 0;
    bool executable = false;
  };
  // Adds |raw| with the whole content of |data| (read from its start, in pieces, so a large
  // entry is never held in memory) as the entry's data.
  uint32_t AddRawEntry(const RawEntry& raw, File& data);

  // Says that AddFileEntry(name, source) is coming (after the files named by earlier calls),
  // so its compression can start now. Only a hint: the work is thrown away when the entry does
  // not come. At most kPrefetchDepth files are held ahead.
  void Prefetch(const std::string& name, const NativePath& source);
  void Prefetch(const std::string& name, const Folder& folder, const NativePath& leaf);
  static constexpr size_t kPrefetchDepth = 8;

  // Writes the central directory and the end record and closes the file. kWriteFailed when a
  // write or the close failed (every record is still attempted).
  uint32_t CloseArchive();

  // Bytes written so far (the offset of the next entry).
  uint64_t offset() const { return offset_; }

 private:
  struct Task;
  struct Entry;
  class CompressorPool;

  static bool SplitSource(const NativePath& source, Folder& folder, NativePath& leaf);
  std::unique_ptr<Entry> OpenEntry(const std::string& stored_name,
                                   const Folder& folder,
                                   const NativePath& leaf);
  bool ReadBlock(Entry& entry, std::string& block, bool& end);
  bool SubmitBlock(Entry& entry);
  void TopUp(Entry& entry, size_t limit);
  void TopUpPrefetched();
  void Discard(Entry& entry);
  bool FlushPending();
  uint32_t Abandon(uint64_t header_offset);
  uint32_t WriteFileEntry(Entry& entry);

  ZipWriterOptions options_;
  File file_;
  bool failed_ = false;
  bool closed_ = false;
  uint64_t offset_ = 0;
  uint32_t entries_ = 0;
  std::string central_;  // central headers of the entries written so far
  std::string pending_;  // bytes of the current entry not yet handed to the file
  std::unique_ptr<CompressorPool> pool_;
  size_t in_flight_ = 0;      // blocks read and not yet written, over all entries
  Entry* current_ = nullptr;  // the entry being written
  std::vector<std::unique_ptr<Entry>> prefetched_;  // oldest first
};

}  // namespace zip
}  // namespace halvex
