#include "zip/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "common/strings.h"

namespace halvex {
namespace zip {

namespace {

// Input of one compression task. Large enough that priming each block with its predecessor's
// last 32 KiB and the 5-byte sync marker cost next to nothing.
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kDictionarySize = 32768;
// Blocks of the entry being written that are read ahead of the one being written: enough to
// keep two threads busy on one large file.
constexpr size_t kParallelBlocks = 4;
// First blocks of the files held ahead, so both threads stay busy over many small files.
constexpr size_t kPrefetchBlocks = 4;
// The caller's thread hands bytes to the file in pieces of about this size.
constexpr size_t kWritePiece = 256 * 1024;

struct DeflateStream {
  DeflateStream() {
    std::memset(&stream, 0, sizeof(stream));
    // Raw DEFLATE (negative window bits: no zlib header), level 8.
    ready = deflateInit2(&stream, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateStream() {
    if (ready)
      deflateEnd(&stream);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  z_stream stream;
  bool ready = false;
};

}  // namespace

// One block of one entry. Filled by the caller's thread, compressed by whichever thread claims
// it, read back by the caller's thread once done (state changes under the pool's lock).
struct ZipWriter::Task {
  enum class State { kQueued, kRunning, kDone };

  std::string input;
  std::string dictionary;  // the 32 KiB before this block
  bool stored = false;
  bool last = false;
  size_t input_size = 0;
  // Results.
  std::string output;
  uint32_t crc = 0;
  int data_type = Z_UNKNOWN;
  bool ok = true;
  State state = State::kQueued;
};

// A source file on its way into the archive; owned by the caller's thread.
struct ZipWriter::Entry {
  std::string name;  // stored form
  NativePath source;
  bool open_ok = false;
  File file;
  SourceInfo info;
  bool stored = false;
  uint64_t read_total = 0;
  std::string next_block;  // read ahead, to learn whether the block before it is the last
  bool next_ready = false;
  bool next_end = false;  // the source ended while reading next_block
  bool all_submitted = false;
  bool read_error = false;
  bool too_large = false;
  std::string tail;  // the last 32 KiB submitted, the next block's dictionary
  std::deque<std::shared_ptr<Task>> tasks;  // submitted, not yet written, in order
};

// Compresses tasks on a thread of its own, and on the caller's thread while it waits for one.
class ZipWriter::CompressorPool {
 public:
  explicit CompressorPool(bool threaded) {
    if (threaded)
      thread_ = std::thread([this] { Run(); });
  }

  ~CompressorPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }

  void Submit(const std::shared_ptr<Task>& task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(task);
    }
    wake_.notify_one();
  }

  // Returns once |task| is compressed. Rather than wait while the helper works on it, the
  // caller's thread compresses whatever is queued, starting with |task| itself.
  void Complete(Task& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (task.state != Task::State::kDone) {
      std::shared_ptr<Task> claimed;
      if (task.state == Task::State::kQueued) {
        auto it = std::find_if(queue_.begin(), queue_.end(),
                               [&](const std::shared_ptr<Task>& t) { return t.get() == &task; });
        claimed = *it;
        queue_.erase(it);
      } else if (!queue_.empty()) {
        claimed = queue_.front();
        queue_.pop_front();
      } else {
        done_.wait(lock);
        continue;
      }
      claimed->state = Task::State::kRunning;
      lock.unlock();
      Compress(*claimed, own_stream_);
      lock.lock();
      claimed->state = Task::State::kDone;
      done_.notify_all();
    }
  }

  // Takes back a task that will not be written: out of the queue, or waited for.
  void Cancel(Task& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (task.state == Task::State::kQueued) {
      queue_.erase(std::find_if(queue_.begin(), queue_.end(),
                                [&](const std::shared_ptr<Task>& t) { return t.get() == &task; }));
      task.state = Task::State::kDone;
      return;
    }
    done_.wait(lock, [&] { return task.state == Task::State::kDone; });
  }

 private:
  void Run() {
    DeflateStream stream;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      if (quit_)
        return;
      std::shared_ptr<Task> task = queue_.front();
      queue_.pop_front();
      task->state = Task::State::kRunning;
      lock.unlock();
      Compress(*task, stream);
      lock.lock();
      task->state = Task::State::kDone;
      done_.notify_all();
    }
  }

  static void Compress(Task& task, DeflateStream& deflater) {
    task.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(task.input.data()),
                                           static_cast<uInt>(task.input.size())));
    if (task.stored) {
      task.output.swap(task.input);
      return;
    }
    z_stream& s = deflater.stream;
    if (!deflater.ready || deflateReset(&s) != Z_OK ||
        (!task.dictionary.empty() &&
         deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(task.dictionary.data()),
                              static_cast<uInt>(task.dictionary.size())) != Z_OK)) {
      task.ok = false;
      return;
    }
    s.next_in = reinterpret_cast<Bytef*>(&task.input[0]);
    s.avail_in = static_cast<uInt>(task.input.size());
    // Every block but the last ends on a byte boundary with an empty stored block, so the
    // next block's output can simply follow it.
    const int flush = task.last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t produced = 0;
    task.output.resize(deflateBound(&s, task.input.size()) + 64);
    while (true) {
      if (produced == task.output.size())
        task.output.resize(task.output.size() * 2);
      s.next_out = reinterpret_cast<Bytef*>(&task.output[produced]);
      s.avail_out = static_cast<uInt>(task.output.size() - produced);
      int status = deflate(&s, flush);
      produced = task.output.size() - s.avail_out;
      if (status == Z_STREAM_END || (flush == Z_SYNC_FLUSH && s.avail_out != 0))
        break;
      if (status != Z_OK && status != Z_BUF_ERROR) {
        task.ok = false;
        break;
      }
    }
    task.output.resize(produced);
    task.data_type = s.data_type;
    task.input.clear();
    task.input.shrink_to_fit();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Task>> queue_;
  bool quit_ = false;
  DeflateStream own_stream_;  // the caller's thread's
  std::thread thread_;        // last: starts once everything above is ready
};

ZipWriter::ZipWriter(const ZipWriterOptions& options) : options_(options) {
  if (options_.parallel && std::thread::hardware_concurrency() < 2)
    options_.parallel = false;
  pool_ = std::make_unique<CompressorPool>(options_.parallel);
}

ZipWriter::~ZipWriter() {
  for (auto& entry : prefetched_)
    Discard(*entry);
  pool_.reset();
}

bool ZipWriter::Create(const NativePath& path) {
  file_ = CreateArchiveFile(path);
  return file_.IsValid();
}

std::unique_ptr<ZipWriter::Entry> ZipWriter::OpenEntry(const std::string& stored_name,
                                                       const Folder& folder,
                                                       const NativePath& leaf) {
  auto entry = std::make_unique<Entry>();
  entry->name = stored_name;
  entry->source = JoinNative(folder.path(), leaf);
  entry->open_ok =
      folder.IsValid() && OpenSourceFile(folder, leaf, file_, entry->file, entry->info);
  entry->stored = IsStoredExtension(stored_name);
  return entry;
}

// A source named by its path: its folder is where the caller says it is (links on the way
// followed, as with any folder a caller names), the file itself is never a link.
bool ZipWriter::SplitSource(const NativePath& source, Folder& folder, NativePath& leaf) {
  const std::u16string path = FromNativePath(source);
  std::u16string parent = GetFolderPart(path);
  folder = Folder::Open(parent.empty() ? u"." : parent);
  return ToNativePath(GetFileNamePart(path), leaf);
}

// Fills |block| with up to kBlockSize bytes of the source; |end| tells whether the source
// ended. The buffer is sized by what the file's size says is left (plus one byte, to meet the
// end without another block), so small files do not cost a full block each.
bool ZipWriter::ReadBlock(Entry& entry, std::string& block, bool& end) {
  uint64_t left = entry.info.size > entry.read_total ? entry.info.size - entry.read_total : 0;
  size_t capacity = static_cast<size_t>(std::min<uint64_t>(kBlockSize, left + 1));
  block.resize(capacity);
  size_t size = 0;
  end = false;
  while (size < capacity) {
    int64_t count = entry.file.Read(&block[size], capacity - size);
    if (count < 0)
      return false;
    if (count == 0) {
      end = true;
      break;
    }
    size += static_cast<size_t>(count);
  }
  block.resize(size);
  entry.read_total += size;
  // The source grew past what a header without Zip64 can record.
  if (entry.read_total >= options_.file_limit)
    entry.too_large = true;
  return true;
}

// Reads the entry's next block and hands it to the pool; false when there is nothing more.
bool ZipWriter::SubmitBlock(Entry& entry) {
  if (entry.all_submitted || !entry.open_ok)
    return false;
  auto task = std::make_shared<Task>();
  bool end = entry.next_end;
  if (entry.next_ready) {
    task->input.swap(entry.next_block);
    entry.next_ready = false;
  } else if (!ReadBlock(entry, task->input, end)) {
    entry.read_error = entry.all_submitted = true;
    return false;
  }
  // A block that did not meet the end may still be the last one: read on to find out.
  while (!end && !entry.too_large && !entry.next_ready) {
    if (!ReadBlock(entry, entry.next_block, end)) {
      entry.read_error = entry.all_submitted = true;
      return false;
    }
    entry.next_ready = !entry.next_block.empty();
  }
  entry.next_end = end;
  if (entry.too_large) {
    entry.all_submitted = true;
    return false;
  }
  task->last = !entry.next_ready;
  task->stored = entry.stored;
  task->input_size = task->input.size();
  task->dictionary.swap(entry.tail);
  if (!task->last && !entry.stored) {
    size_t keep = std::min(kDictionarySize, task->input.size());
    entry.tail.assign(task->input, task->input.size() - keep, keep);
  }
  entry.all_submitted = task->last;
  entry.tasks.push_back(task);
  ++in_flight_;
  pool_->Submit(task);
  return true;
}

void ZipWriter::TopUp(Entry& entry, size_t limit) {
  while (entry.tasks.size() < limit && SubmitBlock(entry)) {
  }
}

void ZipWriter::Discard(Entry& entry) {
  for (auto& task : entry.tasks)
    pool_->Cancel(*task);
  in_flight_ -= entry.tasks.size();
  entry.tasks.clear();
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
  Folder folder;
  NativePath leaf;
  if (SplitSource(source, folder, leaf))
    Prefetch(name, folder, leaf);
}

void ZipWriter::Prefetch(const std::string& name, const Folder& folder, const NativePath& leaf) {
  if (!options_.parallel || closed_ || failed_ || !file_.IsValid())
    return;
  std::string stored;
  if (!NormalizeEntryName(name, false, stored))
    return;
  const NativePath source = JoinNative(folder.path(), leaf);
  for (const auto& entry : prefetched_) {
    if (entry->name == stored && entry->source == source)
      return;
  }
  while (prefetched_.size() > kPrefetchDepth) {
    Discard(*prefetched_.front());
    prefetched_.erase(prefetched_.begin());
  }
  prefetched_.push_back(OpenEntry(stored, folder, leaf));
  TopUpPrefetched();
}

// Gives each file held ahead its first block while there is room, in the order they come.
void ZipWriter::TopUpPrefetched() {
  size_t used = in_flight_ - (current_ != nullptr ? current_->tasks.size() : 0);
  for (auto& entry : prefetched_) {
    if (used >= kPrefetchBlocks)
      return;
    if (entry->tasks.empty() && SubmitBlock(*entry))
      ++used;
  }
}

uint32_t ZipWriter::AddFileEntry(const std::string& name, const NativePath& source) {
  Folder folder;
  NativePath leaf;
  SplitSource(source, folder, leaf);
  return AddFileEntry(name, folder, leaf);
}

uint32_t ZipWriter::AddFileEntry(const std::string& name,
                                 const Folder& folder,
                                 const NativePath& leaf) {
  const NativePath source = JoinNative(folder.path(), leaf);
  std::string stored;
  bool valid_name = NormalizeEntryName(name, false, stored);
  std::unique_ptr<Entry> entry;
  for (size_t i = 0; i < prefetched_.size(); ++i) {
    if (valid_name && prefetched_[i]->name == stored && prefetched_[i]->source == source) {
      // Entries prefetched before this one were skipped by the caller.
      for (size_t j = 0; j < i; ++j)
        Discard(*prefetched_[j]);
      entry = std::move(prefetched_[i]);
      prefetched_.erase(prefetched_.begin(),
                        prefetched_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
  uint32_t result = 0;
  if (failed_) {
    result = kWriterFailed;
  } else if (closed_) {
    result = kWriterClosed;
  } else if (!valid_name) {
    result = kBadName;
  } else {
    if (!entry)
      entry = OpenEntry(stored, folder, leaf);
    current_ = entry.get();
    result = entry->open_ok ? WriteFileEntry(*entry) : kSourceUnreadable;
    current_ = nullptr;
  }
  if (entry)
    Discard(*entry);
  if (options_.parallel)
    TopUpPrefetched();
  return result;
}

uint32_t ZipWriter::WriteFileEntry(Entry& entry) {
  const size_t limit = options_.parallel ? kParallelBlocks : 1;
  if (entry.info.size >= options_.file_limit || entries_ >= options_.max_entries)
    return kTooLarge;
  EntryRecord record;
  record.name = entry.name;
  record.method = entry.stored ? kMethodStored : kMethodDeflated;
  record.flags = entry.stored ? 0 : kFlagMaximumCompression;
  if (HasNonAscii(record.name))
    record.flags |= kFlagUtf8Name;
  SetRecordTimes(entry.info.times, record);
  // Low byte: the DOS attributes; high word: a regular file the owner can read, and write
  // unless it is read-only, and run when it is executable.
  uint32_t mode = 0x8000 | 0x0100;
  if ((entry.info.dos_attributes & 0x01) == 0)
    mode |= 0x0080;
  if (entry.info.executable)
    mode |= 0x0040;
  record.external_attributes = (mode << 16) | entry.info.dos_attributes;
  record.header_offset = static_cast<uint32_t>(offset_);
  const uint64_t data_offset = offset_ + LocalHeaderLength(record);
  if (data_offset >= options_.archive_limit)
    return kTooLarge;

  // At least one block of this entry in flight, whatever other entries hold.
  auto have_block = [&] { return !entry.tasks.empty() || SubmitBlock(entry); };
  TopUp(entry, limit);
  have_block();
  uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  uint64_t produced = 0;
  bool first = true;
  bool broken = false;
  // Takes the oldest block: its output goes to pending_ and into the running CRC and sizes.
  auto take_block = [&] {
    std::shared_ptr<Task> task = entry.tasks.front();
    pool_->Complete(*task);
    entry.tasks.pop_front();
    --in_flight_;
    if (first && !entry.stored)
      record.internal_attributes = task->data_type == Z_TEXT ? 1 : 0;
    first = false;
    broken = broken || !task->ok;
    crc = static_cast<uint32_t>(
        crc32_combine(crc, task->crc, static_cast<z_off_t>(task->input_size)));
    produced += task->output.size();
    pending_ += task->output;
  };
  auto finish_record = [&] {
    record.crc = crc;
    record.compressed_size = static_cast<uint32_t>(produced);
    record.uncompressed_size = static_cast<uint32_t>(entry.read_total);
  };

  pending_.clear();
  if (entry.all_submitted && entry.tasks.size() == 1 && !entry.read_error && !entry.too_large) {
    // The whole entry is one block: compress it first, so the header carries its final values
    // at once and nothing has to be rewritten.
    take_block();
    std::string data;
    data.swap(pending_);
    if (broken)
      return kSourceUnreadable;
    if (data_offset + produced >= options_.archive_limit)
      return kTooLarge;
    finish_record();
    AppendLocalHeader(record, pending_);
    pending_ += data;
    if (!FlushPending())
      return kWriteFailed;
  } else {
    AppendLocalHeader(record, pending_);
    while (have_block()) {
      take_block();
      if (offset_ + pending_.size() >= options_.archive_limit)
        return Abandon(record.header_offset);
      if (pending_.size() >= kWritePiece && !FlushPending())
        return kWriteFailed;
      TopUp(entry, limit);
      // Spare room goes to the next files, so the helper has work when this one ends.
      if (entry.all_submitted && options_.parallel)
        TopUpPrefetched();
    }
    if (entry.too_large)
      return Abandon(record.header_offset);
    if (entry.read_error || broken) {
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

uint32_t ZipWriter::AddRawEntry(const RawEntry& raw, File& data) {
  if (failed_)
    return kWriterFailed;
  if (closed_)
    return kWriterClosed;
  std::string stored;
  if (!NormalizeEntryName(raw.name, false, stored))
    return kBadName;
  uint64_t data_size = 0;
  if (!data.GetSize(data_size) || !data.Seek(0))
    return kSourceUnreadable;
  if (entries_ >= options_.max_entries || raw.uncompressed_size >= options_.file_limit ||
      data_size >= options_.file_limit)
    return kTooLarge;
  EntryRecord record;
  record.name = stored;
  record.method = raw.method;
  record.flags = HasNonAscii(stored) ? kFlagUtf8Name : 0;
  SetRecordTimes(CurrentTimes(), record);
  // What a file entry of a writable file records: its Unix mode, and the DOS archive bit.
  uint32_t mode = 0x8000 | 0x0100 | 0x0080 | (raw.executable ? 0x0040 : 0);
  record.external_attributes = (mode << 16) | 0x20;
  record.crc = raw.crc;
  record.compressed_size = static_cast<uint32_t>(data_size);
  record.uncompressed_size = static_cast<uint32_t>(raw.uncompressed_size);
  record.header_offset = static_cast<uint32_t>(offset_);
  if (offset_ + LocalHeaderLength(record) + data_size >= options_.archive_limit)
    return kTooLarge;
  pending_.clear();
  AppendLocalHeader(record, pending_);
  uint64_t copied = 0;
  std::string piece(kWritePiece, '\0');
  while (copied < data_size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), data_size - copied));
    int64_t count = data.Read(&piece[0], want);
    if (count <= 0)
      break;
    pending_.append(piece, 0, static_cast<size_t>(count));
    copied += static_cast<uint64_t>(count);
    if (pending_.size() >= kWritePiece && !FlushPending())
      return kWriteFailed;
  }
  // A source that changed size under us would leave headers that lie about the data.
  if (copied != data_size) {
    uint32_t result = Abandon(record.header_offset);
    return result == kTooLarge ? kSourceUnreadable : result;
  }
  if (!FlushPending())
    return kWriteFailed;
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
  for (auto& entry : prefetched_)
    Discard(*entry);
  prefetched_.clear();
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
    // A finished archive is relied on at once (a backup may be all that is left of an
    // installation after a power cut), so it goes to the disk before it counts as written.
    if (result == 0 && !file_.Flush())
      result = kWriteFailed;
    if (!file_.Close())
      result = kWriteFailed;
  }
  closed_ = true;
  return result;
}

}  // namespace zip
}  // namespace halvex
