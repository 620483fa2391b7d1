#pragma once

// The archive as extraction reads it: minizip's file functions over our own buffered reader,
// and the open minizip handle. One extraction owns its archive and uses it on its own thread;
// nothing here is shared between threads.

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/file.h"

namespace halvex {
namespace zip {
namespace internal {

// The archive as minizip reads it. minizip seeks before every read, reads its headers a few
// bytes at a time, and goes back and forth between the central directory at the end of the
// file and the entry data. Two windows onto the file, each refilled in one large read, keep
// both places buffered: a seek only moves the position, and most reads are a copy.
class ArchiveReader {
 public:
  // |window_size|: the bytes each of the two windows holds. A walk that only reads headers
  // spread over the file wants small ones.
  explicit ArchiveReader(File file, size_t window_size = kWindowSize);

  // Up to |size| bytes from the position; fewer at the end of the file or on an error.
  size_t Read(void* buffer, size_t size);

  // Like fseek: moves the position relative to the start, the position or the end. Past
  // the end is allowed; reading there gives nothing.
  bool Seek(uint64_t offset, int origin);

  // Up to |size| bytes at |offset|, for entry data: what a window holds is copied, and a
  // large rest goes straight from the file into |buffer|, since entry data is read once and
  // copying it through a window would only cost time.
  size_t ReadAt(uint64_t offset, void* buffer, size_t size);

  uint64_t Tell() const { return position_; }
  bool HasError() const { return error_; }

 private:
  static constexpr size_t kWindowSize = 256 * 1024;
  size_t window_size_;
  static constexpr size_t kDirectRead = 64 * 1024;
  // Windows start on this boundary, so their reads stay aligned to the file's pages.
  static constexpr uint64_t kAlignment = 4096;

  struct Window {
    bool Holds(uint64_t position) const { return position >= start && position - start < length; }
    std::unique_ptr<char[]> bytes;
    uint64_t start = 0;
    size_t length = 0;
    uint64_t last_use = 0;
  };

  // Reads the part of the file around the position into |window|; false when the position
  // is at or past the end, or the read failed there.
  bool Fill(Window& window);

  File file_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  uint64_t uses_ = 0;
  Window windows_[2];
  size_t current_ = 0;
  bool error_ = false;
};

// Opens |path| for minizip; null when it cannot be opened or is not a readable single-disk
// archive. |reader| receives the reader under minizip, which lives until the archive is closed.
unzFile OpenArchive(const std::u16string& path, ArchiveReader** reader);
// The same over an open file, which minizip's reader then owns.
unzFile OpenArchive(File file,
                    ArchiveReader** reader,
                    size_t window_size = 256 * 1024);

// An archive with no entries is only its end record (and maybe a comment). minizip takes an
// end record at offset 0 for "none found" and refuses such a file, so it is recognised here.
bool IsEmptyArchive(const std::u16string& path);
// The same through an open file, read from its start.
bool IsEmptyArchive(File& file);

// Where the local header (|header|) and the stored bytes (|data|) of |zip|'s current entry
// begin, read from its central and local
// records without minizip opening the entry: minizip refuses to open an entry whose method it
// does not know (a zstd patch of a delta package), even raw. |reader| is the reader under
// |zip|. False when a record cannot be read or disagrees with |info| (its method, name
// length, sizes), or when the archive does not start at offset 0 of its file (no stub before
// it; our own writer never puts one there).
bool LocateStoredData(unzFile zip,
                      ArchiveReader& reader,
                      const unz_file_info64& info,
                      uint64_t& header,
                      uint64_t& data);

// Owns an open minizip archive.
class ScopedUnzFile {
 public:
  explicit ScopedUnzFile(unzFile file) : file_(file) {}
  ~ScopedUnzFile() {
    if (file_ != nullptr)
      unzClose(file_);
  }
  ScopedUnzFile(const ScopedUnzFile&) = delete;
  ScopedUnzFile& operator=(const ScopedUnzFile&) = delete;
  unzFile Get() const { return file_; }

 private:
  unzFile file_;
};

}  // namespace internal
}  // namespace zip
}  // namespace halvex
