#pragma once

// Turning one entry's stored bytes into its file. Each thread that decodes owns an
// EntryDecoder of its own; nothing here is shared between threads.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/file.h"
#include "common/sha256_hasher.h"
#include "zip/zip_io.h"

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace halvex {
namespace zip {
namespace internal {

enum class DataOutcome {
  kOk,
  kWriteFailed,  // the file could not take the data (full disk): this entry fails
  kBadData,      // corrupt data, CRC or size mismatch, unreadable archive: the extraction stops
  // A patch whose installed file is not the one it was made against: nothing is written and
  // this entry fails (the others still go in).
  kBaseDiffers,
};

// The other input of a patch entry: the installed file the patch was made against, held open
// (on Windows nobody may write it meanwhile) until the result is put in place and mapped while
// the patch is decoded, and what the plan says both files hash to.
struct PatchSource {
  File base;
  FileView base_view;
  std::string base_sha256;
  std::string sha256;
};

// Turns an entry's stored bytes into its file: inflates DEFLATE data as a raw stream, counts
// the bytes and their CRC-32, and writes them to the temporary file. A patch (a zstd frame
// against |patch|'s base) is decoded straight into a writable view of the temporary file, so
// neither the old nor the new file is held on the heap. One per thread; reused from entry to
// entry.
class EntryDecoder {
 public:
  EntryDecoder();
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // |file| is the entry's temporary file. For a patch, |patch| is its source (it stays the
  // caller's, and must outlive Finish) and |file| was created mappable; Begin hashes the base
  // first, which takes a while for a large file, so the pool calls it without its lock.
  void Begin(bool deflated, uint64_t expected_size, File& file, PatchSource* patch = nullptr);

  // The entry's next stored bytes. False once more bytes are of no use: the data is bad or
  // the file cannot take it.
  bool Feed(File& file, const char* data, size_t size);

  // Closes the file and judges the entry.
  DataOutcome Finish(File& file, uint32_t expected_crc);

  // For kWriteFailed: the system's error code of the write or close that failed.
  int write_error() const { return write_error_code_; }

 private:
  bool Put(File& file, const char* data, size_t size);
  void BeginPatch(File& file, PatchSource& patch);
  bool FeedPatch(const char* data, size_t size);

  z_stream stream_;
  bool ready_ = false;
  std::unique_ptr<char[]> output_;
  bool deflated_ = false;
  uint64_t expected_size_ = 0;
  uint64_t size_ = 0;
  uLong crc_ = 0;
  bool ended_ = false;
  bool had_input_ = false;
  bool write_failed_ = false;
  int write_error_code_ = 0;
  bool bad_ = false;
  // Patches.
  PatchSource* patch_ = nullptr;
  ZSTD_DCtx* zstd_ = nullptr;  // made for the first patch, kept for the next ones
  FileView output_view_;
  unsigned char no_output_[1] = {0};  // where an empty result "goes"
  std::unique_ptr<Sha256Hasher> result_hash_;
  bool base_differs_ = false;
  uint64_t released_ = 0;  // how much of the result there was when pages were last let go
};

}  // namespace internal
}  // namespace zip
}  // namespace halvex
