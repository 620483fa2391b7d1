#include "zip/decode_pool.h"

#include <algorithm>
#include <utility>

namespace halvex {
namespace zip {
namespace internal {

namespace {

// Stored bytes read ahead for the helper thread, at most; with the windows onto the archive,
// the inflate states and the output pieces this keeps an extraction well below 16 MiB.
constexpr size_t kMaxBufferedBytes = 4 << 20;

}  // namespace

DecodePool::DecodePool() {
  thread_ = std::thread([this] { Run(); });
}

DecodePool::~DecodePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DecodePool::Submit(const std::shared_ptr<PendingFile>& entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(entry);
  }
  wake_.notify_all();
}

bool DecodePool::Feed(PendingFile& entry, const char* data, size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (entry.stopped)
    return false;
  // Keep what is held within bounds: decode a whole queued entry meanwhile, or wait for the
  // helper to take some.
  while (buffered_ > 0 && buffered_ + size > kMaxBufferedBytes) {
    if (!DecodeQueued(lock))
      space_.wait(lock);
  }
  entry.pieces.emplace_back(data, size);
  buffered_ += size;
  wake_.notify_all();
  return true;
}

void DecodePool::EndInput(PendingFile& entry, bool failed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry.input_complete = true;
    entry.input_failed = failed;
  }
  wake_.notify_all();
}

bool DecodePool::IsDone(PendingFile& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry.done;
}

void DecodePool::Complete(PendingFile& entry) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!entry.done) {
    if (!DecodeQueued(lock))
      done_.wait(lock);
  }
}

void DecodePool::CloseLater(File file) {
  if (!file.IsValid())
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    to_close_.push_back(std::move(file));
  }
  wake_.notify_all();
}

void DecodePool::Cancel(PendingFile& entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry.stopped = true;
    if (!entry.input_complete) {
      entry.input_complete = true;
      entry.input_failed = true;
    }
  }
  wake_.notify_all();
  Complete(entry);
}

void DecodePool::Run() {
  EntryDecoder decoder;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return quit_ || !queue_.empty() || !to_close_.empty(); });
    if (!to_close_.empty()) {
      std::vector<File> closing;
      closing.swap(to_close_);
      lock.unlock();
      closing.clear();
      lock.lock();
      continue;
    }
    if (queue_.empty())
      return;
    std::shared_ptr<PendingFile> entry = queue_.front();
    queue_.pop_front();
    Decode(*entry, decoder, lock);
  }
}

bool DecodePool::DecodeQueued(std::unique_lock<std::mutex>& lock) {
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [](const std::shared_ptr<PendingFile>& e) { return e->input_complete; });
  if (it == queue_.end())
    return false;
  std::shared_ptr<PendingFile> entry = *it;
  queue_.erase(it);
  Decode(*entry, own_, lock);
  return true;
}

void DecodePool::Decode(PendingFile& entry,
                        EntryDecoder& decoder,
                        std::unique_lock<std::mutex>& lock) {
  // Nobody else touches the entry's file and source meanwhile; a patch's base is hashed here,
  // which must not hold up the reading thread.
  lock.unlock();
  decoder.Begin(entry.deflated, entry.size, entry.file, entry.patch.get());
  lock.lock();
  while (true) {
    if (entry.pieces.empty()) {
      if (entry.input_complete)
        break;
      wake_.wait(lock);
      continue;
    }
    std::string piece = std::move(entry.pieces.front());
    entry.pieces.pop_front();
    buffered_ -= piece.size();
    space_.notify_all();
    if (entry.stopped)
      continue;
    lock.unlock();
    bool more = decoder.Feed(entry.file, piece.data(), piece.size());
    lock.lock();
    if (!more)
      entry.stopped = true;
  }
  const bool failed = entry.input_failed;
  lock.unlock();
  DataOutcome outcome = decoder.Finish(entry.file, entry.crc);
  lock.lock();
  entry.outcome = failed ? DataOutcome::kBadData : outcome;
  entry.error = decoder.write_error();
  entry.done = true;
  done_.notify_all();
}

}  // namespace internal
}  // namespace zip
}  // namespace halvex
