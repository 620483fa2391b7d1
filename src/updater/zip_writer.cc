#include "updater/zip_writer.h"

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace halvex {
namespace zip {

namespace {

constexpr size_t kInputPiece = 16384;
constexpr size_t kOutputPiece = 32768;
// The caller's thread hands bytes to the file in pieces of about this size.
constexpr size_t kWritePiece = 256 * 1024;
// Compressed output the helper thread may hold for the next entry before it waits.
constexpr size_t kLookaheadBytes = 4 * 1024 * 1024;

}  // namespace

// One file entry on its way into the archive: the open source, the compressor and the output
// not yet written. Owned by exactly one thread at a time (handed over under the
// prefetcher's lock).
struct ZipWriter::Job {
  ~Job() {
    if (stream_ready)
      deflateEnd(&stream);
  }

  std::string name;  // stored form
  NativePath source;
  bool prepared = false;
  bool open_ok = false;
  File file;
  SourceInfo info;
  bool stored = false;
  z_stream stream;
  bool stream_ready = false;
  uint32_t crc = 0;
  uint64_t read_total = 0;
  uint64_t produced_total = 0;
  bool done = false;
  bool read_error = false;
  bool too_large = false;
  std::string output;
  // Set when the helper thread let go of the job; it does not pick it up again.
  bool parked = false;
};

// The helper thread: works on at most one job, the one the caller said comes next.
class ZipWriter::Prefetcher {
 public:
  explicit Prefetcher(ZipWriter* writer) : writer_(writer), thread_([this] { Run(); }) {}

  ~Prefetcher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      yield_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Hands |job| to the thread, throwing away one handed over earlier.
  void Give(std::unique_ptr<Job> job) {
    std::unique_ptr<Job> old = TakeBack();
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    wake_.notify_all();
  }

  // The job handed over, once the thread has let go of it (or null).
  std::unique_ptr<Job> TakeBack() {
    std::unique_lock<std::mutex> lock(mutex_);
    yield_ = true;
    idle_.wait(lock, [this] { return !busy_; });
    yield_ = false;
    return std::move(job_);
  }

 private:
  void Run() {
    std::unique_ptr<char[]> input(new char[kInputPiece]);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return quit_ || (job_ && !job_->parked && !yield_); });
      if (quit_)
        return;
      Job* job = job_.get();
      busy_ = true;
      lock.unlock();
      writer_->Prepare(*job);
      while (!yield_.load(std::memory_order_relaxed) && job->output.size() < kLookaheadBytes &&
             writer_->Step(*job, input.get())) {
      }
      lock.lock();
      busy_ = false;
      job->parked = true;
      idle_.notify_all();
    }
  }

  ZipWriter* writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::unique_ptr<Job> job_;
  bool busy_ = false;
  bool quit_ = false;
  std::atomic<bool> yield_{false};
  std::thread thread_;  // last: starts once everything above is ready
};

ZipWriter::ZipWriter(const ZipWriterOptions& options)
    : options_(options), input_(new char[kInputPiece]) {
  if (options_.parallel && std::thread::hardware_concurrency() < 2)
    options_.parallel = false;
}

ZipWriter::~ZipWriter() {
  prefetcher_.reset();
}

bool ZipWriter::Create(const NativePath& path) {
  file_ = CreateArchiveFile(path);
  return file_.IsValid();
}

std::unique_ptr<ZipWriter::Job> ZipWriter::NewJob(const std::string& stored_name,
                                                  const NativePath& source) {
  auto job = std::make_unique<Job>();
  job->name = stored_name;
  job->source = source;
  return job;
}

// Opens the source and sets up the compressor; runs on whichever thread owns the job.
void ZipWriter::Prepare(Job& job) {
  if (job.prepared)
    return;
  job.prepared = true;
  job.open_ok = OpenSourceFile(job.source, file_, job.file, job.info);
  if (!job.open_ok)
    return;
  job.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  job.stored = IsStoredExtension(job.name);
  if (!job.stored) {
    std::memset(&job.stream, 0, sizeof(job.stream));
    // Raw DEFLATE (negative window bits: no zlib header), level 8.
    if (deflateInit2(&job.stream, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      job.open_ok = false;
      return;
    }
    job.stream_ready = true;
  }
}

// Reads one piece of the source and compresses it into job.output. False once the job is
// finished (done, or stopped by an error).
bool ZipWriter::Step(Job& job, char* input) {
  if (job.done || !job.open_ok)
    return false;
  int64_t count = job.file.Read(input, kInputPiece);
  if (count < 0) {
    job.read_error = job.done = true;
    return false;
  }
  if (count > 0) {
    job.read_total += static_cast<uint64_t>(count);
    // The source grew past what a header without Zip64 can record.
    if (job.read_total >= options_.file_limit) {
      job.too_large = job.done = true;
      return false;
    }
    job.crc = static_cast<uint32_t>(
        crc32(job.crc, reinterpret_cast<const Bytef*>(input), static_cast<uInt>(count)));
  }
  size_t before = job.output.size();
  if (job.stored) {
    job.output.append(input, static_cast<size_t>(count));
  } else {
    char out[kOutputPiece];
    job.stream.next_in = reinterpret_cast<Bytef*>(input);
    job.stream.avail_in = static_cast<uInt>(count);
    int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      job.stream.next_out = reinterpret_cast<Bytef*>(out);
      job.stream.avail_out = sizeof(out);
      status = deflate(&job.stream, flush);
      job.output.append(out, sizeof(out) - job.stream.avail_out);
    } while (job.stream.avail_out == 0 || (flush == Z_FINISH && status == Z_OK));
  }
  job.produced_total += job.output.size() - before;
  if (count == 0)
    job.done = true;
  return !job.done;
}

bool ZipWriter::FlushPending() {
  size_t written = file_.Write(pending_.data(), pending_.size());
  offset_ += written;
  bool ok = written == pending_.size();
  pending_.clear();
  return ok;
}

// Removes a started entry the archive cannot hold, so what follows still fits.
uint32_t ZipWriter::Abandon(uint64_t header_offset) {
  pending_.clear();
  if (!file_.Truncate(header_offset) || !file_.Seek(header_offset)) {
    failed_ = true;
    return kSeekFailed;
  }
  offset_ = header_offset;
  return kTooLarge;
}

void ZipWriter::Prefetch(const std::string& name, const NativePath& source) {
  if (!options_.parallel || closed_ || failed_ || !file_.IsValid())
    return;
  std::string stored;
  if (!NormalizeEntryName(name, false, stored))
    return;
  if (!prefetcher_)
    prefetcher_ = std::make_unique<Prefetcher>(this);
  prefetcher_->Give(NewJob(stored, source));
}

uint32_t ZipWriter::AddFileEntry(const std::string& name, const NativePath& source) {
  std::unique_ptr<Job> job;
  if (prefetcher_)
    job = prefetcher_->TakeBack();
  if (failed_)
    return kWriterFailed;
  if (closed_)
    return kWriterClosed;
  std::string stored;
  if (!NormalizeEntryName(name, false, stored))
    return kBadName;
  if (!job || job->name != stored || job->source != source)
    job = NewJob(stored, source);
  Prepare(*job);
  if (!job->open_ok)
    return kSourceUnreadable;
  return WriteFileEntry(*job);
}

uint32_t ZipWriter::WriteFileEntry(Job& job) {
  if (job.info.size >= options_.file_limit || entries_ >= options_.max_entries)
    return kTooLarge;
  EntryRecord record;
  record.name = job.name;
  record.method = job.stored ? kMethodStored : kMethodDeflated;
  record.flags = job.stored ? 0 : kFlagMaximumCompression;
  if (HasNonAscii(record.name))
    record.flags |= kFlagUtf8Name;
  SetRecordTimes(job.info.times, record);
  // Low byte: the DOS attributes; high word: a regular file the owner can read, and write
  // unless it is read-only, and run when it is executable.
  uint32_t mode = 0x8000 | 0x0100;
  if ((job.info.dos_attributes & 0x01) == 0)
    mode |= 0x0080;
  if (job.info.executable)
    mode |= 0x0040;
  record.external_attributes = (mode << 16) | job.info.dos_attributes;
  record.header_offset = static_cast<uint32_t>(offset_);
  uint64_t data_offset = offset_ + LocalHeaderLength(record);
  if (data_offset >= options_.archive_limit)
    return kTooLarge;

  auto finish_record = [&] {
    record.crc = job.crc;
    record.compressed_size = static_cast<uint32_t>(job.produced_total);
    record.uncompressed_size = static_cast<uint32_t>(job.read_total);
    record.internal_attributes =
        (!job.stored && job.stream_ready && job.stream.data_type == Z_TEXT) ? 1 : 0;
  };

  pending_.clear();
  if (job.done && !job.read_error && !job.too_large) {
    // Compressed completely ahead of time: the header can carry its final values at once.
    if (data_offset + job.produced_total >= options_.archive_limit)
      return kTooLarge;
    finish_record();
    AppendLocalHeader(record, pending_);
    pending_ += job.output;
    if (!FlushPending())
      return kWriteFailed;
  } else {
    AppendLocalHeader(record, pending_);
    while (true) {
      pending_ += job.output;
      job.output.clear();
      if (offset_ + pending_.size() >= options_.archive_limit)
        return Abandon(record.header_offset);
      if (job.done)
        break;
      if (pending_.size() >= kWritePiece && !FlushPending())
        return kWriteFailed;
      Step(job, input_.get());
    }
    if (job.too_large)
      return Abandon(record.header_offset);
    if (job.read_error) {
      pending_.clear();
      return kSourceUnreadable;
    }
    if (!FlushPending())
      return kWriteFailed;
    finish_record();
    std::string header;
    AppendLocalHeader(record, header);
    if (!file_.Seek(record.header_offset)) {
      failed_ = true;
      return kSeekFailed;
    }
    bool header_written = file_.Write(header.data(), header.size()) == header.size();
    if (!file_.Seek(offset_)) {
      failed_ = true;
      return kSeekFailed;
    }
    if (!header_written)
      return kWriteFailed;
  }
  AppendCentralHeader(record, central_);
  ++entries_;
  return 0;
}

uint32_t ZipWriter::AddFolderEntry(const std::string& name) {
  if (failed_)
    return kWriterFailed;
  if (closed_)
    return kWriterClosed;
  std::string stored;
  if (!NormalizeEntryName(name, true, stored))
    return kBadName;
  if (entries_ >= options_.max_entries)
    return kTooLarge;
  EntryRecord record;
  record.name = stored;
  record.method = kMethodStored;
  record.flags = HasNonAscii(stored) ? kFlagUtf8Name : 0;
  SetRecordTimes(CurrentTimes(), record);
  record.external_attributes = kFolderAttributes;
  record.header_offset = static_cast<uint32_t>(offset_);
  if (offset_ + LocalHeaderLength(record) >= options_.archive_limit)
    return kTooLarge;
  pending_.clear();
  AppendLocalHeader(record, pending_);
  if (!FlushPending())
    return kWriteFailed;
  AppendCentralHeader(record, central_);
  ++entries_;
  return 0;
}

uint32_t ZipWriter::CloseArchive() {
  prefetcher_.reset();
  if (closed_)
    return 0;
  uint32_t result = 0;
  if (file_.IsValid()) {
    uint64_t directory_offset = offset_;
    for (size_t at = 0; at < central_.size(); at += kWritePiece) {
      size_t length = std::min(kWritePiece, central_.size() - at);
      if (file_.Write(central_.data() + at, length) != length)
        result = kWriteFailed;
    }
    std::string end;
    AppendEndRecord(static_cast<uint16_t>(entries_), static_cast<uint32_t>(central_.size()),
                    static_cast<uint32_t>(directory_offset), end);
    if (file_.Write(end.data(), end.size()) != end.size())
      result = kWriteFailed;
    if (!file_.Close())
      result = kWriteFailed;
  }
  closed_ = true;
  return result;
}

}  // namespace zip
}  // namespace halvex
