/*
 * Reads one named entry of an already open archive into memory, up to a caller's byte limit. It
 * works on a duplicate of the caller's file, opened with a small window and closed by
 * ScopedUnzFile on every return. The results separate a missing entry, one too large, one that
 * cannot be read, and success. |bytes| is empty on every result but kRead.
 */
#include "zip/archive_entry.h"

#include <minizip/unzip.h>

#include "zip/archive_stream.h"

namespace halvex {
namespace zip {

namespace {

constexpr size_t kSmallWindow = 16 * 1024;
constexpr int kCaseSensitive = 1;

}  // namespace

EntryReadResult ReadArchiveEntry(const File& archive,
                                 const std::string& name,
                                 size_t max_bytes,
                                 std::string& bytes) {
  bytes.clear();
  internal::ArchiveReader* reader = nullptr;
  internal::ScopedUnzFile zip(internal::OpenArchive(archive.Duplicate(), &reader, kSmallWindow));
  if (zip.Get() == nullptr)
    return EntryReadResult::kUnreadable;
  // The name must match exactly, case included; only end-of-list means the entry is absent, and
  // any other failure counts as unreadable.
  int located = unzLocateFile(zip.Get(), name.c_str(), kCaseSensitive);
  if (located == UNZ_END_OF_LIST_OF_FILE)
    return EntryReadResult::kMissing;
  unz_file_info64 info;
  if (located != UNZ_OK ||
      unzGetCurrentFileInfo64(zip.Get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return EntryReadResult::kUnreadable;
  // Declared size 1025 with max_bytes 1024 is refused here, before any data is inflated.
  if (info.uncompressed_size > max_bytes)
    return EntryReadResult::kTooLarge;
  if ((info.compression_method != 0 && info.compression_method != Z_DEFLATED) ||
      unzOpenCurrentFile(zip.Get()) != UNZ_OK)
    return EntryReadResult::kUnreadable;
  // The declared size is only a claim: reading stops one byte past the limit whatever the
  // data expands to.
  char piece[16 * 1024];
  bool ok = true;
  while (true) {
    int n = unzReadCurrentFile(zip.Get(), piece, sizeof(piece));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0)
      break;
    // With max_bytes 1000, 990 bytes held and a piece of 16, 1006 exceeds the limit, so the
    // partial data is dropped.
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
      unzCloseCurrentFile(zip.Get());
      bytes.clear();
      return EntryReadResult::kTooLarge;
    }
    bytes.append(piece, static_cast<size_t>(n));
  }
  // Closing checks the CRC-32 once the whole entry has been read.
  if (unzCloseCurrentFile(zip.Get()) != UNZ_OK || !ok || bytes.size() != info.uncompressed_size) {
    bytes.clear();
    return EntryReadResult::kUnreadable;
  }
  return EntryReadResult::kRead;
}

}  // namespace zip
}  // namespace halvex
