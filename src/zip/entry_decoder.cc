#include "zip/entry_decoder.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "common/sha256.h"


namespace halvex {
namespace zip {
namespace internal {

namespace {

// Entry data is inflated into this buffer and written from it. Larger pieces mean fewer
// inflate calls and writes, but past 32 KiB they measured slower: a write that large lets the
// kernel keep the new file in large page-cache folios, and a virtual machine that has handed
// free memory back to its host pays for backing those again (a 1 GiB package took twice as
// long with 256 KiB pieces).
constexpr size_t kDataPiece = 32 * 1024;

// The largest window a patch may ask for: 2 GiB, the largest file a patch is made for (1 GiB
// where the address space is 32 bits wide). The frame's window covers the old file; a frame
// asking for more is refused rather than trusted.
constexpr int kPatchWindowLogMax = std::min(31, ZSTD_WINDOWLOG_MAX);
// A view is hashed in pieces of this size (the hasher takes a size_t at a time).
constexpr size_t kHashPiece = 1 << 20;
// How much of the two views a patch may keep in the process's memory before the pages behind
// are let go. Both files stay mapped whole, since the frame may refer anywhere back into them,
// but a 100 MB file would otherwise end up resident twice over; pages that are read again come
// back from the file cache. (This bounds it where the frame refers back close to where it
// writes, as patches of a changed file mostly do. Where it refers to places scattered all
// over a file the kernel caches in large folios, each reference maps a whole folio, up to
// 2 MiB, and what is resident between two trims can still grow to the file's size.)
constexpr uint64_t kResidentSpan = 1 << 20;
// The patch's bytes are handed to the decoder this many at a time. It decodes every whole block
// it has in one call, and a block of a dozen bytes can stand for 128 KiB of result (one long
// match, or a run): given a kilobyte, one call wrote 60 MB of a 100 MB file that changed in a
// few places. With 64 bytes a call writes at most a few megabytes, and the footprint is trimmed
// in between; the calls cost next to nothing.
constexpr size_t kPatchInputPiece = 64;

// Lower-case hex SHA-256 of |view|; empty when the provider fails. The pages hashed are let go
// as it goes.
std::string HashHex(FileView& view) {
  Sha256Hasher hasher;
  const uint64_t size = view.size();
  for (uint64_t at = 0; at < size;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(size - at, kHashPiece));
    if (!hasher.Update(view.data() + at, piece))
      return std::string();
    view.Release(at, piece);
    at += piece;
  }
  return DigestHex(hasher.Finish());
}

}  // namespace

EntryDecoder::EntryDecoder() : output_(new char[kDataPiece]) {
  std::memset(&stream_, 0, sizeof(stream_));
  ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
}

EntryDecoder::~EntryDecoder() {
  if (ready_)
    inflateEnd(&stream_);
  if (zstd_ != nullptr)
    ZSTD_freeDCtx(zstd_);
}

void EntryDecoder::Begin(bool deflated,
                         uint64_t expected_size,
                         File& file,
                         PatchSource* patch) {
  deflated_ = deflated;
  expected_size_ = expected_size;
  size_ = 0;
  crc_ = crc32(0, nullptr, 0);
  ended_ = false;
  had_input_ = false;
  write_failed_ = false;
  write_error_code_ = 0;
  bad_ = deflated && (!ready_ || inflateReset(&stream_) != Z_OK);
  patch_ = patch;
  base_differs_ = false;
  result_hash_.reset();
  output_view_.Unmap();
  if (patch != nullptr)
    BeginPatch(file, *patch);
}

void EntryDecoder::BeginPatch(File& file, PatchSource& patch) {
  deflated_ = false;
  // Mapped only while it is decoded: with files decoded ahead, a view per pending file would
  // not fit a 32-bit address space.
  if (!patch.base_view.MapForReading(patch.base)) {
    write_failed_ = true;
    write_error_code_ = LastErrorCode();
    return;
  }
  // The installed file must be the one the patch was made against; otherwise nothing is
  // written.
  const std::string base_hash = HashHex(patch.base_view);
  if (base_hash.empty() || base_hash != patch.base_sha256) {
    base_differs_ = true;
    return;
  }
  if (zstd_ == nullptr)
    zstd_ = ZSTD_createDCtx();
  if (zstd_ == nullptr ||
      ZSTD_isError(ZSTD_DCtx_reset(zstd_, ZSTD_reset_session_and_parameters)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(zstd_, ZSTD_d_windowLogMax, kPatchWindowLogMax)) ||
      // The frame is decoded straight into the view of the new file, which then serves as
      // the window: the decoder allocates no buffer of the file's size.
      ZSTD_isError(ZSTD_DCtx_setParameter(zstd_, ZSTD_d_stableOutBuffer, 1)) ||
      (patch.base_view.size() > 0 &&
       ZSTD_isError(ZSTD_DCtx_refPrefix(zstd_, patch.base_view.data(),
                                        static_cast<size_t>(patch.base_view.size()))))) {
    bad_ = true;
    return;
  }
  if (!output_view_.MapForWriting(file, expected_size_)) {
    write_failed_ = true;
    write_error_code_ = LastErrorCode();
    return;
  }
  result_hash_ = std::make_unique<Sha256Hasher>();
  released_ = 0;
}

bool EntryDecoder::FeedPatch(const char* data, size_t size) {
  if (ended_)
    return true;  // what follows the frame is not looked at
  // The frame is handed over a little at a time: given all of it, the decoder would write the
  // whole result in one call, and nothing could be let go of until it ends.
  ZSTD_inBuffer input = {data, 0, 0};
  const bool empty = output_view_.size() == 0;
  ZSTD_outBuffer output = {empty ? no_output_ : output_view_.writable_data(),
                           static_cast<size_t>(output_view_.size()), static_cast<size_t>(size_)};
  while (input.pos < size) {
    input.size = input.pos + std::min(size - input.pos, kPatchInputPiece);
    const size_t taken = input.pos;
    const size_t made = output.pos;
    const size_t status = ZSTD_decompressStream(zstd_, &output, &input);
    if (ZSTD_isError(status)) {
      bad_ = true;  // corrupt, or more than the entry declares
      return false;
    }
    const unsigned char* fresh = static_cast<unsigned char*>(output.dst) + made;
    const size_t count = output.pos - made;
    crc_ = crc32_z(crc_, fresh, count);
    if (!result_hash_->Update(fresh, count)) {
      bad_ = true;
      return false;
    }
    size_ = output.pos;
    if (size_ - released_ >= kResidentSpan) {
      // The result written so far and all of the base leave the resident set; what the rest
      // of the frame refers back to is read again from the file cache.
      output_view_.Release(0, size_);
      patch_->base_view.Release(0, patch_->base_view.size());
      released_ = size_;
    }
    if (status == 0) {
      ended_ = true;
      return true;
    }
    if (input.pos == taken && output.pos == made) {
      bad_ = true;  // no progress: the result would outgrow its declared size
      return false;
    }
  }
  return true;
}

bool EntryDecoder::Feed(File& file, const char* data, size_t size) {
  if (bad_ || write_failed_ || base_differs_)
    return false;
  if (size == 0)
    return true;
  had_input_ = true;
  if (patch_ != nullptr)
    return FeedPatch(data, size);
  if (!deflated_)
    return Put(file, data, size);
  if (ended_)
    return true;  // what follows the end of the stream is not looked at
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_.avail_in = static_cast<uInt>(size);
  do {
    stream_.next_out = reinterpret_cast<Bytef*>(output_.get());
    stream_.avail_out = static_cast<uInt>(kDataPiece);
    int status = inflate(&stream_, Z_NO_FLUSH);
    size_t produced = kDataPiece - stream_.avail_out;
    if (produced > 0 && !Put(file, output_.get(), produced))
      return false;
    if (status == Z_STREAM_END) {
      ended_ = true;
      return true;
    }
    if (status == Z_BUF_ERROR)
      break;  // all input taken, nothing more to give
    if (status != Z_OK) {
      bad_ = true;
      return false;
    }
  } while (stream_.avail_in > 0 || stream_.avail_out == 0);
  return true;
}

DataOutcome EntryDecoder::Finish(File& file, uint32_t expected_crc) {
  // The views go first: Windows renames no file that is still mapped.
  output_view_.Unmap();
  if (patch_ != nullptr)
    patch_->base_view.Unmap();
  bool closed = file.Close();
  if (!closed && !write_failed_)
    write_error_code_ = LastErrorCode();
  if (write_failed_ || !closed)
    return DataOutcome::kWriteFailed;
  if (base_differs_)
    return DataOutcome::kBaseDiffers;
  if (bad_)
    return DataOutcome::kBadData;
  if (patch_ != nullptr) {
    // A frame cut short, a result that is not what the headers declare, or not the file the
    // plan names.
    if (!ended_ || size_ != expected_size_ || crc_ != expected_crc || !result_hash_ ||
        DigestHex(result_hash_->Finish()) != patch_->sha256)
      return DataOutcome::kBadData;
    return DataOutcome::kOk;
  }
  // A stream cut short, or bytes that do not add up to what the directory promises. (An
  // empty entry stored as "deflated" with no bytes at all is fine.)
  if (deflated_ && !ended_ && (had_input_ || expected_size_ != 0))
    return DataOutcome::kBadData;
  if (size_ != expected_size_ || crc_ != expected_crc)
    return DataOutcome::kBadData;
  return DataOutcome::kOk;
}

bool EntryDecoder::Put(File& file, const char* data, size_t size) {
  if (size > expected_size_ - size_) {
    bad_ = true;  // more than the entry declares
    return false;
  }
  crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
  size_ += size;
  if (file.Write(data, size) != size) {
    write_failed_ = true;
    write_error_code_ = file.write_error();
    return false;
  }
  return true;
}

}  // namespace internal
}  // namespace zip
}  // namespace halvex
