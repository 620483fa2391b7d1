#include "zip/zip_extract.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/file_util.h"
#include "common/strings.h"
#include "zip/zip_io.h"

namespace halvex {
namespace zip {

namespace {

constexpr size_t kNameBufferSize = 16384;
// Entry data is inflated into this buffer and written from it. Larger pieces mean fewer
// inflate calls and writes, but past 32 KiB they measured slower: a write that large lets the
// kernel keep the new file in large page-cache folios, and a virtual machine that has handed
// free memory back to its host pays for backing those again (a 1 GiB package took twice as
// long with 256 KiB pieces).
constexpr size_t kDataPiece = 32 * 1024;
// Stored (compressed) bytes are read from the archive and handed on in pieces of this size.
constexpr size_t kStoredPiece = 128 * 1024;
// Stored bytes read ahead for the helper thread, at most; with the windows onto the archive,
// the inflate states and the output pieces this keeps an extraction well below 16 MiB.
constexpr size_t kMaxBufferedBytes = 4 << 20;
// Files written but not yet renamed into place, at most (each holds an open file meanwhile).
constexpr size_t kMaxPendingFiles = 32;
// "<name>.halvex-old", "<name>.halvex-old2" ... are tried for a file renamed aside.
constexpr int kMaxAsideNames = 9;
// Pauses between tries at a file another program holds grow up to this.
constexpr std::chrono::milliseconds kLongestPause(500);
constexpr std::chrono::milliseconds kFirstPause(10);
constexpr uint32_t kDosDirectory = 0x10;
// The aside list is read back only up to this size; it holds a line per aside copy.
constexpr size_t kLongestAsideList = 1 << 20;
// The leftover walk does not follow folders deeper than this (a junction loop on Windows).
constexpr int kDeepestLeftoverWalk = 64;

// The archive as minizip reads it. minizip seeks before every read, reads its headers a few
// bytes at a time, and goes back and forth between the central directory at the end of the
// file and the entry data. Two windows onto the file, each refilled in one large read, keep
// both places buffered: a seek only moves the position, and most reads are a copy.
class ArchiveReader {
 public:
  explicit ArchiveReader(File file) : file_(std::move(file)) {
    if (!file_.GetSize(size_))
      error_ = true;
    for (Window& window : windows_)
      window.bytes.reset(new char[kWindowSize]);
  }

  // Up to |size| bytes from the position; fewer at the end of the file or on an error.
  size_t Read(void* buffer, size_t size) {
    // Nothing lies past the end. minizip does not stop at a failed read of a header that
    // claims more than the file holds, and would otherwise have each of its many small reads
    // there refill a window from the file.
    if (position_ >= size_)
      return 0;
    char* out = static_cast<char*>(buffer);
    Window& last = windows_[current_];
    if (last.Holds(position_) && size <= last.length - (position_ - last.start)) {
      // The common case: a header field or a piece of data inside the window last read.
      std::memcpy(out, last.bytes.get() + (position_ - last.start), size);
      last.last_use = ++uses_;
      position_ += size;
      return size;
    }
    size_t done = 0;
    while (done < size) {
      if (!windows_[current_].Holds(position_)) {
        size_t other = 1 - current_;
        if (windows_[other].Holds(position_)) {
          current_ = other;
        } else {
          // The window used longer ago goes: the other one serves the place that minizip
          // is reading alternately with this one.
          current_ = windows_[0].last_use <= windows_[1].last_use ? 0 : 1;
          if (!Fill(windows_[current_]))
            break;
        }
      }
      Window& window = windows_[current_];
      window.last_use = ++uses_;
      size_t offset = static_cast<size_t>(position_ - window.start);
      size_t count = std::min(window.length - offset, size - done);
      std::memcpy(out + done, window.bytes.get() + offset, count);
      done += count;
      position_ += count;
    }
    return done;
  }

  // Like fseek: moves the position relative to the start, the position or the end. Past
  // the end is allowed; reading there gives nothing.
  bool Seek(uint64_t offset, int origin) {
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        position_ = offset;
        return true;
      case ZLIB_FILEFUNC_SEEK_CUR:
        position_ += offset;
        return true;
      case ZLIB_FILEFUNC_SEEK_END:
        position_ = size_ + offset;
        return true;
    }
    return false;
  }

  // Up to |size| bytes at |offset|, for entry data: what a window holds is copied, and a
  // large rest goes straight from the file into |buffer|, since entry data is read once and
  // copying it through a window would only cost time.
  size_t ReadAt(uint64_t offset, void* buffer, size_t size) {
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    for (const Window& window : windows_) {
      if (window.Holds(offset)) {
        done = std::min(window.length - static_cast<size_t>(offset - window.start), size);
        std::memcpy(out, window.bytes.get() + (offset - window.start), done);
        break;
      }
    }
    position_ = offset + done;
    if (done == size)
      return done;
    if (size - done < kDirectRead)
      return done + Read(out + done, size - done);
    if (!file_.Seek(position_)) {
      error_ = true;
      return done;
    }
    while (done < size) {
      int64_t count = file_.Read(out + done, size - done);
      if (count < 0)
        error_ = true;
      if (count <= 0)
        break;
      done += static_cast<size_t>(count);
      position_ += static_cast<uint64_t>(count);
    }
    return done;
  }

  uint64_t Tell() const { return position_; }
  bool HasError() const { return error_; }

 private:
  static constexpr size_t kWindowSize = 256 * 1024;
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
  bool Fill(Window& window) {
    window.start = position_ - position_ % kAlignment;
    window.length = 0;
    if (!file_.Seek(window.start)) {
      error_ = true;
      return false;
    }
    while (window.length < kWindowSize) {
      int64_t count = file_.Read(window.bytes.get() + window.length, kWindowSize - window.length);
      if (count < 0)
        error_ = true;
      if (count <= 0)
        break;
      window.length += static_cast<size_t>(count);
    }
    return window.Holds(position_);
  }

  File file_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  uint64_t uses_ = 0;
  Window windows_[2];
  size_t current_ = 0;
  bool error_ = false;
};

// minizip's file functions over ArchiveReader. The name minizip passes on is our UTF-16 path;
// the opaque pointer receives the reader, so that entry data can be read past minizip.
voidpf ZCALLBACK OpenArchiveStream(voidpf opaque, const void* name, int) {
  File file = OpenFile(static_cast<const char16_t*>(name), FileMode::kRead);
  if (!file.IsValid())
    return nullptr;
  ArchiveReader* reader = new ArchiveReader(std::move(file));
  *static_cast<ArchiveReader**>(opaque) = reader;
  return reader;
}

uLong ZCALLBACK ReadArchiveStream(voidpf, voidpf stream, void* buffer, uLong size) {
  return static_cast<uLong>(static_cast<ArchiveReader*>(stream)->Read(buffer, size));
}

uLong ZCALLBACK WriteArchiveStream(voidpf, voidpf, const void*, uLong) {
  return 0;  // opened for reading only
}

ZPOS64_T ZCALLBACK TellArchiveStream(voidpf, voidpf stream) {
  return static_cast<ArchiveReader*>(stream)->Tell();
}

long ZCALLBACK SeekArchiveStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  return static_cast<ArchiveReader*>(stream)->Seek(offset, origin) ? 0 : -1;
}

int ZCALLBACK CloseArchiveStream(voidpf, voidpf stream) {
  delete static_cast<ArchiveReader*>(stream);
  return 0;
}

int ZCALLBACK ArchiveStreamError(voidpf, voidpf stream) {
  return static_cast<ArchiveReader*>(stream)->HasError() ? 1 : 0;
}

// Opens |path| for minizip; null when it cannot be opened or is not a readable single-disk
// archive. |reader| receives the reader under minizip, which lives until the archive is closed.
unzFile OpenArchive(const std::u16string& path, ArchiveReader** reader) {
  zlib_filefunc64_def functions = {};
  functions.opaque = reader;
  functions.zopen64_file = OpenArchiveStream;
  functions.zread_file = ReadArchiveStream;
  functions.zwrite_file = WriteArchiveStream;
  functions.ztell64_file = TellArchiveStream;
  functions.zseek64_file = SeekArchiveStream;
  functions.zclose_file = CloseArchiveStream;
  functions.zerror_file = ArchiveStreamError;
  return unzOpen2_64(path.c_str(), &functions);
}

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

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

// ".." and the forms Windows trims to it (trailing dots and spaces are dropped from a
// component there, so ". ." or "..." would climb as well).
bool ClimbsUp(const std::u16string& component) {
  size_t dots = 0;
  for (char16_t c : component) {
    if (c == u'.')
      ++dots;
    else if (c != u' ')
      return false;
  }
  return dots >= 2;
}

// Whether the file of an entry is to be executable for its owner: as the Unix mode in its
// attributes says, or, when they hold none (a tool that records only DOS attributes), as the
// file it replaces was.
bool IsExecutableEntry(uint32_t external_attributes, const NativePath& target) {
  uint32_t mode = external_attributes >> 16;
  if ((mode & 0xF000) == 0x8000)
    return (mode & 0x0040) != 0;
  return IsExecutableFile(target);
}

// An archive with no entries is only its end record (and maybe a comment). minizip takes an
// end record at offset 0 for "none found" and refuses such a file, so it is recognised here.
bool IsEmptyArchive(const std::u16string& path) {
  File file = OpenFile(path, FileMode::kRead);
  if (!file.IsValid())
    return false;
  constexpr size_t kLongest = 22 + 0xFFFF;
  std::string bytes(kLongest + 1, '\0');
  size_t size = 0;
  while (size < bytes.size()) {
    int64_t count = file.Read(&bytes[size], bytes.size() - size);
    if (count <= 0)
      break;
    size += static_cast<size_t>(count);
  }
  static const unsigned char kEmptyEnd[20] = {'P', 'K', 5, 6};  // disks, counts, sizes 0
  if (size < 22 || size > kLongest || std::memcmp(bytes.data(), kEmptyEnd, 20) != 0)
    return false;
  size_t comment = static_cast<unsigned char>(bytes[20]) |
                   (static_cast<size_t>(static_cast<unsigned char>(bytes[21])) << 8);
  return size == 22 + comment;
}

// Splits an entry name into the folder levels and file name it stands for below the
// destination: "." and empty components go, ".." takes back the level before it (the name is
// known to stay inside). |ends_in_folder| tells that the name does not end in a file name
// ("a/", "a/.", "a/b/..").
std::vector<std::u16string> SplitName(const std::u16string& name, bool& ends_in_folder) {
  std::vector<std::u16string> parts;
  std::u16string component;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end]))
      ++end;
    component = name.substr(start, end - start);
    if (ClimbsUp(component)) {
      if (!parts.empty())
        parts.pop_back();
    } else if (!component.empty() && component != u".") {
      parts.push_back(component);
    }
    start = end + 1;
  }
  ends_in_folder = component.empty() || component == u"." || ClimbsUp(component);
  return parts;
}

std::u16string JoinParts(const std::vector<std::u16string>& parts) {
  std::u16string joined;
  for (const std::u16string& part : parts) {
    if (!joined.empty())
      joined += u'/';
    joined += part;
  }
  return joined;
}

NativePath Native(const std::u16string& text) {
  NativePath native;
  ToNativePath(text, native);
  return native;
}

// "<name><suffix>" or "<name><suffix><digits>": the part before the suffix, else empty.
template <typename String>
String StripNumberedSuffix(const String& name, const String& suffix) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9')
    --end;
  if (end <= suffix.size() || name.compare(end - suffix.size(), suffix.size(), suffix) != 0)
    return String();
  return name.substr(0, end - suffix.size());
}

bool ReadSmallFile(const std::u16string& path, std::string& bytes) {
  File file = OpenFile(path, FileMode::kRead);
  if (!file.IsValid())
    return false;
  bytes.clear();
  char piece[4096];
  while (bytes.size() < kLongestAsideList) {
    int64_t count = file.Read(piece, sizeof(piece));
    if (count < 0)
      return false;
    if (count == 0)
      break;
    bytes.append(piece, static_cast<size_t>(count));
  }
  return true;
}

// Deletes the temporary files of interrupted extractions below |folder|; false when one of
// them could not be deleted.
bool RemoveTemporaries(const NativePath& folder, const NativePath& suffix, int depth) {
  FolderLister lister;
  if (depth > kDeepestLeftoverWalk || !lister.Open(folder))
    return true;
  bool removed = true;
  NativePath name;
  FolderLister::Kind kind;
  while (lister.Next(name, kind)) {
    NativePath path = JoinNative(folder, name);
    if (kind == FolderLister::Kind::kFolder) {
      removed = RemoveTemporaries(path, suffix, depth + 1) && removed;
    } else if (kind == FolderLister::Kind::kFile && !StripNumberedSuffix(name, suffix).empty()) {
      removed = RemoveNativeFile(path) && removed;
    }
  }
  return removed;
}

// Deletes the aside copies listed in |folder| that nothing runs from any more, and puts back
// those whose original name is free; the list keeps what is left. False when something is.
bool SettleAsideList(const std::u16string& folder) {
  bool clean = true;
  const std::u16string list_path = folder + u"/" + kAsideListName;
  std::string list;
  if (ReadSmallFile(list_path, list)) {
    const std::u16string aside_suffix = kAsideSuffix;
    std::string kept;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find('\n', start);
      if (end == std::string::npos)
        end = list.size();
      std::string line = list.substr(start, end - start);
      start = end + 1;
      std::u16string aside = Utf8ToWide(line);
      std::u16string original = StripNumberedSuffix(aside, aside_suffix);
      if (original.empty() || !IsContainedName(aside))
        continue;  // not a line of ours
      NativePath aside_native = Native(folder + u"/" + aside);
      NativePath original_native = Native(folder + u"/" + original);
      uint32_t error = 0;
      if (GetPathKind(aside_native, error) != PathKind::kFile)
        continue;  // already gone
      // Killed between renaming the old file aside and the new one into place: the old file
      // goes back. Otherwise the aside copy goes, unless a program still runs from it.
      bool settled = GetPathKind(original_native, error) == PathKind::kMissing
                         ? RenameNoReplace(aside_native, original_native)
                         : RemoveNativeFile(aside_native);
      if (!settled)
        kept += line + "\n";
    }
    if (kept.empty()) {
      clean = RemoveNativeFile(Native(list_path));
    } else {
      clean = false;
      const std::u16string rewritten = list_path + kTemporarySuffix;
      File file = OpenFile(rewritten, FileMode::kCreate);
      if (file.IsValid() && file.Write(kept.data(), kept.size()) == kept.size() && file.Flush() &&
          file.Close()) {
        ReplaceByRename(Native(rewritten), Native(list_path));
      }
    }
  }
  return clean;
}

// --- Entry data ------------------------------------------------------------------------------

enum class DataOutcome {
  kOk,
  kWriteFailed,  // the file could not take the data (full disk): this entry fails
  kBadData,      // corrupt data, CRC or size mismatch, unreadable archive: the extraction stops
};

// Turns an entry's stored bytes into its file: inflates DEFLATE data as a raw stream, counts
// the bytes and their CRC-32, and writes them to the temporary file. One per thread; reused
// from entry to entry.
class EntryDecoder {
 public:
  EntryDecoder() : output_(new char[kDataPiece]) {
    std::memset(&stream_, 0, sizeof(stream_));
    ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  }
  ~EntryDecoder() {
    if (ready_)
      inflateEnd(&stream_);
  }
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  void Begin(bool deflated, uint64_t expected_size) {
    deflated_ = deflated;
    expected_size_ = expected_size;
    size_ = 0;
    crc_ = crc32(0, nullptr, 0);
    ended_ = false;
    had_input_ = false;
    write_failed_ = false;
    bad_ = deflated && (!ready_ || inflateReset(&stream_) != Z_OK);
  }

  // The entry's next stored bytes. False once more bytes are of no use: the data is bad or
  // the file cannot take it.
  bool Feed(File& file, const char* data, size_t size) {
    if (bad_ || write_failed_)
      return false;
    if (size == 0)
      return true;
    had_input_ = true;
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

  // Closes the file and judges the entry.
  DataOutcome Finish(File& file, uint32_t expected_crc) {
    bool closed = file.Close();
    if (write_failed_ || !closed)
      return DataOutcome::kWriteFailed;
    if (bad_)
      return DataOutcome::kBadData;
    // A stream cut short, or bytes that do not add up to what the directory promises. (An
    // empty entry stored as "deflated" with no bytes at all is fine.)
    if (deflated_ && !ended_ && (had_input_ || expected_size_ != 0))
      return DataOutcome::kBadData;
    if (size_ != expected_size_ || crc_ != expected_crc)
      return DataOutcome::kBadData;
    return DataOutcome::kOk;
  }

 private:
  bool Put(File& file, const char* data, size_t size) {
    if (size > expected_size_ - size_) {
      bad_ = true;  // more than the entry declares
      return false;
    }
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
    size_ += size;
    if (file.Write(data, size) != size) {
      write_failed_ = true;
      return false;
    }
    return true;
  }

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
  bool bad_ = false;
};

// A file entry between the moment its temporary file is created and the moment it is put in
// place (or given up). The extracting thread prepares it, feeds it its stored bytes and puts
// it in place; whichever thread decodes it writes the temporary file and closes it.
struct PendingFile {
  // Set by the extracting thread before the entry is handed to the pool.
  uint64_t index = 0;
  std::u16string path;      // destination + "/" + relative, as the create sink is told
  std::u16string relative;  // below the destination, '/' between levels
  NativePath target;
  NativePath temporary;
  size_t slot = 0;
  bool deflated = false;
  uint64_t size = 0;
  uint32_t crc = 0;
  bool executable = false;
  uint64_t stored_offset = 0;  // where its stored bytes lie in the archive
  uint64_t stored_size = 0;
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
};

// Decodes entries on a helper thread, and on the extracting thread while it would otherwise
// wait.
class DecodePool {
 public:
  DecodePool() {
    thread_ = std::thread([this] { Run(); });
  }

  ~DecodePool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  void Submit(const std::shared_ptr<PendingFile>& entry) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(entry);
    }
    wake_.notify_all();
  }

  // The next stored bytes of |entry|, the entry being read. False once it wants no more.
  bool Feed(PendingFile& entry, const char* data, size_t size) {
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

  // No more bytes for |entry|; |failed| when the archive could not be read to its end.
  void EndInput(PendingFile& entry, bool failed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entry.input_complete = true;
      entry.input_failed = failed;
    }
    wake_.notify_all();
  }

  bool IsDone(PendingFile& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    return entry.done;
  }

  // Returns once |entry| is decoded (its input must be complete).
  void Complete(PendingFile& entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!entry.done) {
      if (!DecodeQueued(lock))
        done_.wait(lock);
    }
  }

  // Closes |file| on the helper thread: closing the last handle on a replaced file frees its
  // pages and blocks, which need not hold up the extracting thread.
  void CloseLater(File file) {
    if (!file.IsValid())
      return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to_close_.push_back(std::move(file));
    }
    wake_.notify_all();
  }

  // Ends |entry| as soon as possible; its file is given up.
  void Cancel(PendingFile& entry) {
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

 private:
  void Run() {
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

  // Decodes the oldest queued entry whose bytes are all there on this thread; false when there
  // is none. Called and returns with the lock held.
  bool DecodeQueued(std::unique_lock<std::mutex>& lock) {
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [](const std::shared_ptr<PendingFile>& e) { return e->input_complete; });
    if (it == queue_.end())
      return false;
    std::shared_ptr<PendingFile> entry = *it;
    queue_.erase(it);
    Decode(*entry, own_, lock);
    return true;
  }

  // Decodes |entry|, waiting for its bytes as they come. Called and returns with the lock held.
  void Decode(PendingFile& entry, EntryDecoder& decoder, std::unique_lock<std::mutex>& lock) {
    decoder.Begin(entry.deflated, entry.size);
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
    entry.done = true;
    done_.notify_all();
  }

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

// --- One extraction ----------------------------------------------------------------------

class Extraction {
 public:
  Extraction(const std::u16string& destination, const ExtractOptions& options)
      : destination_(destination),
        options_(options),
        temporary_suffix_(Native(kTemporarySuffix)),
        slots_(kMaxPendingFiles, false),
        piece_(new char[kStoredPiece]) {
    if (options.parallel && std::thread::hardware_concurrency() >= 2)
      pool_ = std::make_unique<DecodePool>();
  }

  ~Extraction() {
    Abandon();
    if (marker_made_ && !leftovers_)
      RemoveNativeFile(marker_);
    // Aside copies of files that were only open are deleted now, and lines for asides that
    // never came about go; a running program's old file stays listed.
    if (!recorded_asides_.empty()) {
      aside_list_.Close();
      SettleAsideList(destination_);
    }
  }

  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  bool Run(const std::u16string& archive_path);

 private:
  // Something reported after the entries before it: a file to put in place, or (no file) the
  // progress of a folder entry.
  struct Pending {
    uint64_t index;
    std::shared_ptr<PendingFile> file;
  };
  enum class Wait { kNone, kOldest, kAll };
  enum class Committed { kDone, kFailed, kStop };

  bool EnsureFolder(const std::vector<std::u16string>& parts,
                    size_t levels,
                    std::u16string& folder,
                    bool& known);
  bool MakeLevel(const std::u16string& level, bool is_destination);
  void EnsureMarker();
  bool CommitPending(Wait wait);
  bool IsDecoded(PendingFile& file);
  bool DecodeHere(PendingFile& file);
  bool DecodeAhead(const std::shared_ptr<PendingFile>& file);
  void StopWritingAhead();
  Committed Commit(PendingFile& file);
  bool PutInPlace(PendingFile& file);
  bool MoveAsideAndReplace(PendingFile& file);
  bool RecordAside(const std::u16string& relative);
  void RemoveTemporary(PendingFile& file);
  void Abandon();
  bool Stop();
  void Report(uint64_t index);
  void ReportCreation(const std::u16string& path);

  const std::u16string destination_;
  const ExtractOptions options_;
  const NativePath temporary_suffix_;
  uint64_t count_ = 0;
  bool result_ = true;
  // The folder the last file went into, once it is known to exist. Files of one folder
  // mostly come one after another, so most files need no folder calls; nothing here removes
  // a folder, so a folder once made stays.
  std::u16string made_folder_;
  bool marker_tried_ = false;
  bool marker_made_ = false;
  NativePath marker_;
  bool leftovers_ = false;  // a temporary file could not be removed: the marker stays
  File aside_list_;
  std::set<std::u16string> recorded_asides_;
  std::deque<Pending> pending_;
  std::vector<bool> slots_;  // temporary-name numbers of the files pending
  ArchiveReader* reader_ = nullptr;
  std::unique_ptr<char[]> piece_;  // stored bytes on their way from the archive
  EntryDecoder decoder_;           // for files decoded on the spot
  // Decodes files ahead on the second core; none with one core, without parallel, and once
  // the disk has filled up.
  std::unique_ptr<DecodePool> pool_;
};

bool Extraction::Run(const std::u16string& archive_path) {
  RemoveReplacedLeftovers(destination_);
  ScopedUnzFile archive(OpenArchive(archive_path, &reader_));
  if (archive.Get() == nullptr)
    return IsEmptyArchive(archive_path);
  unz_global_info64 global;
  if (unzGetGlobalInfo64(archive.Get(), &global) != UNZ_OK)
    return false;
  count_ = global.number_entry;
  if (count_ == 0)
    return true;

  std::unique_ptr<char[]> name_buffer(new char[kNameBufferSize + 1]);
  for (uint64_t i = 0; i < count_; ++i) {
    if (i > 0 && unzGoToNextFile(archive.Get()) != UNZ_OK)
      return Stop();
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive.Get(), &info, name_buffer.get(), kNameBufferSize, nullptr,
                                0, nullptr, 0) != UNZ_OK)
      return Stop();
    size_t name_length =
        info.size_filename < kNameBufferSize ? info.size_filename : kNameBufferSize;
    std::u16string name = Utf8ToWide(std::string(name_buffer.get(), name_length));

    // A name that would put the file outside the destination is never written; it counts as
    // a file that could not be created.
    if (!IsContainedName(name)) {
      result_ = false;
      continue;
    }
    bool ends_in_folder = false;
    std::vector<std::u16string> parts = SplitName(name, ends_in_folder);
    std::u16string folder;
    bool known = false;
    const uint32_t attributes = static_cast<uint32_t>(info.external_fa);
    if ((attributes & kDosDirectory) != 0) {
      EnsureFolder(parts, parts.size(), folder, known);
      pending_.push_back({i, nullptr});
      continue;
    }
    const size_t levels = ends_in_folder || parts.empty() ? parts.size() : parts.size() - 1;
    const bool folder_made = EnsureFolder(parts, levels, folder, known);
    if (attributes != 0 && ends_in_folder)
      continue;  // a folder entry of a tool that does not set the DOS bit
    if (ends_in_folder || parts.empty() || !folder_made) {
      result_ = false;  // no file name, or its folder cannot be made
      continue;
    }

    auto file = std::make_shared<PendingFile>();
    file->index = i;
    file->relative = JoinParts(parts);
    file->path = folder + u"/" + parts.back();
    if (!ToNativePath(file->path, file->target) ||
        InspectTarget(file->target) == TargetKind::kRefused) {
      result_ = false;
      continue;
    }
    // A free number for the temporary name: files pending at once never share one, even
    // when an archive names the same file twice.
    auto slot = std::find(slots_.begin(), slots_.end(), false);
    while (slot == slots_.end()) {
      if (!CommitPending(Wait::kOldest))
        return false;
      slot = std::find(slots_.begin(), slots_.end(), false);
    }
    file->slot = static_cast<size_t>(slot - slots_.begin());
    file->temporary = file->target + temporary_suffix_;
    if (file->slot > 0)
      file->temporary += Native(Utf8ToWide(std::to_string(file->slot)));
    EnsureMarker();
    const bool executable = IsExecutableEntry(attributes, file->target);
    file->file = CreateTemporaryFile(file->temporary, executable);
    if (!file->file.IsValid() && known) {
      // Someone else took the folder away meanwhile: make it again, as for a first file.
      made_folder_.clear();
      if (EnsureFolder(parts, levels, folder, known))
        file->file = CreateTemporaryFile(file->temporary, executable);
    }
    if (!file->file.IsValid()) {
      result_ = false;
      continue;
    }
    slots_[file->slot] = true;

    // Only stored and deflated data without encryption can be read; anything else is a bad
    // entry, and the package is not extracted further. minizip checks the local header
    // against the directory; the data itself is read past it, in large pieces.
    const bool readable = (info.compression_method == 0 || info.compression_method == Z_DEFLATED) &&
                          (info.flag & 1) == 0;
    if (!readable || unzOpenCurrentFile2(archive.Get(), nullptr, nullptr, 1) != UNZ_OK) {
      RemoveTemporary(*file);
      slots_[file->slot] = false;
      return Stop();
    }
    file->stored_offset = unzGetCurrentFileZStreamPos64(archive.Get());
    unzCloseCurrentFile(archive.Get());
    file->stored_size = info.compressed_size;
    file->deflated = info.compression_method == Z_DEFLATED;
    file->size = info.uncompressed_size;
    file->crc = static_cast<uint32_t>(info.crc);
    file->executable = executable;
    pending_.push_back({i, file});
    if (!(pool_ ? DecodeAhead(file) : DecodeHere(*file)))
      return Stop();  // the archive could not be read
    if (!CommitPending(Wait::kNone))
      return false;
  }
  if (!CommitPending(Wait::kAll))
    return false;
  return result_;
}

bool Extraction::IsDecoded(PendingFile& file) {
  return file.decoded_ahead && pool_ ? pool_->IsDone(file) : file.done;
}

// Reads |file|'s stored bytes and decodes them on this thread. False when the archive cannot
// be read (the file is then bad).
bool Extraction::DecodeHere(PendingFile& file) {
  decoder_.Begin(file.deflated, file.size);
  uint64_t position = file.stored_offset;
  uint64_t left = file.stored_size;
  bool read_failed = false;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kStoredPiece));
    if (reader_ == nullptr || reader_->ReadAt(position, piece_.get(), want) != want) {
      read_failed = true;
      break;
    }
    position += want;
    left -= want;
    if (!decoder_.Feed(file.file, piece_.get(), want))
      break;
  }
  DataOutcome outcome = decoder_.Finish(file.file, file.crc);
  file.outcome = read_failed ? DataOutcome::kBadData : outcome;
  file.done = true;
  return !read_failed;
}

// Hands |file| to the pool and feeds it its stored bytes. False when the archive cannot be
// read (the file is then bad).
bool Extraction::DecodeAhead(const std::shared_ptr<PendingFile>& file) {
  file->decoded_ahead = true;
  pool_->Submit(file);
  uint64_t position = file->stored_offset;
  uint64_t left = file->stored_size;
  bool read_failed = false;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kStoredPiece));
    if (reader_ == nullptr || reader_->ReadAt(position, piece_.get(), want) != want) {
      read_failed = true;
      break;
    }
    position += want;
    left -= want;
    if (!pool_->Feed(*file, piece_.get(), want))
      break;
  }
  pool_->EndInput(*file, read_failed);
  return !read_failed;
}

// Waits for what is being written ahead, drops it (each such file is written again in its
// turn) and ends the helper thread.
void Extraction::StopWritingAhead() {
  for (Pending& pending : pending_) {
    if (!pending.file)
      continue;
    pool_->Complete(*pending.file);
    RemoveTemporary(*pending.file);
    pending.file->redo = true;
  }
  pool_.reset();
}

// The extraction cannot go on: what came before is still put in place, then it ends.
bool Extraction::Stop() {
  CommitPending(Wait::kAll);
  return false;
}

// Puts decoded files in place and reports, oldest first. kNone stops at the first file still
// being decoded, kOldest waits for one file, kAll for all of them. False when a bad entry
// ended the extraction; whatever followed it is then given up.
bool Extraction::CommitPending(Wait wait) {
  bool committed_one = false;
  while (!pending_.empty()) {
    if (!pending_.front().file) {
      Report(pending_.front().index);
      pending_.pop_front();
      continue;
    }
    std::shared_ptr<PendingFile> file = pending_.front().file;
    if (!IsDecoded(*file)) {
      if (wait == Wait::kNone || (wait == Wait::kOldest && committed_one))
        return true;
      pool_->Complete(*file);
    }
    pending_.pop_front();
    slots_[file->slot] = false;
    committed_one = true;
    switch (Commit(*file)) {
      case Committed::kDone:
        Report(file->index);
        break;
      case Committed::kFailed:
        break;
      case Committed::kStop:
        Abandon();
        return false;
    }
  }
  return true;
}

Extraction::Committed Extraction::Commit(PendingFile& file) {
  if (file.outcome == DataOutcome::kWriteFailed && file.decoded_ahead && pool_) {
    // The disk filled up while later files were being written ahead, and their temporary
    // files may have taken the room this one needed. From here on one file at a time, as if
    // nothing had been written ahead: this one again, and each later one in its turn.
    StopWritingAhead();
    file.redo = true;
  }
  if (file.redo) {
    file.redo = false;
    RemoveTemporary(file);
    file.file = CreateTemporaryFile(file.temporary, file.executable);
    if (!file.file.IsValid())
      file.outcome = DataOutcome::kWriteFailed;
    else if (!DecodeHere(file))
      return Committed::kStop;
  }
  switch (file.outcome) {
    case DataOutcome::kWriteFailed:
      // A full disk: the temporary file goes, so it does not keep the space the restore will
      // need; the old file was never touched. The package stays for that restore.
      RemoveTemporary(file);
      result_ = false;
      return Committed::kFailed;
    case DataOutcome::kBadData:
      RemoveTemporary(file);
      return Committed::kStop;
    case DataOutcome::kOk:
      break;
  }
  if (!PutInPlace(file)) {
    RemoveTemporary(file);
    result_ = false;
    return Committed::kFailed;
  }
  return Committed::kDone;
}

// Renames the temporary file over the target, trying again with growing pauses while another
// program holds the target, up to the configured wait.
bool Extraction::PutInPlace(PendingFile& file) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(options_.locked_file_wait_ms);
  std::chrono::milliseconds pause = kFirstPause;
  bool reported = false;
  while (true) {
    TargetKind kind = InspectTarget(file.target);
    if (kind == TargetKind::kRefused)
      return false;
    if (kind == TargetKind::kMissing && !reported) {
      ReportCreation(file.path);
      reported = true;
    }
    File old;
    ReplaceResult replaced =
        ReplaceTarget(file.temporary, file.target, kind == TargetKind::kFile, old);
    if (replaced == ReplaceResult::kDone) {
      if (pool_)
        pool_->CloseLater(std::move(old));
      return true;
    }
    if (replaced == ReplaceResult::kFailed)
      return false;
    if (kind == TargetKind::kFile && BusyTargetsMoveAside() && MoveAsideAndReplace(file))
      return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
      return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

// Renames the target aside and the temporary file into its place (Windows: a running
// program's file). The aside name is listed before it is taken, so an extraction killed
// between the two renames leaves nothing that RemoveReplacedLeftovers cannot put right.
bool Extraction::MoveAsideAndReplace(PendingFile& file) {
  for (int n = 1; n <= kMaxAsideNames; ++n) {
    std::u16string suffix = kAsideSuffix;
    if (n > 1)
      suffix += Utf8ToWide(std::to_string(n));
    NativePath aside = Native(file.path + suffix);
    // A name still held by an older aside copy (its program still runs) is passed over.
    if (aside.empty() || !RemoveNativeFile(aside))
      continue;
    if (!RecordAside(file.relative + suffix) || !RenameNoReplace(file.target, aside))
      return false;
    if (RenameNoReplace(file.temporary, file.target))
      return true;
    RenameNoReplace(aside, file.target);  // the old file goes back
    return false;
  }
  return false;
}

bool Extraction::RecordAside(const std::u16string& relative) {
  if (recorded_asides_.count(relative) != 0)
    return true;
  if (!aside_list_.IsValid())
    aside_list_ = OpenFile(destination_ + u"/" + kAsideListName, FileMode::kAppend);
  if (!aside_list_.IsValid())
    return false;
  std::string line = WideToUtf8(relative) + "\n";
  if (aside_list_.Write(line.data(), line.size()) != line.size() || !aside_list_.Flush())
    return false;
  recorded_asides_.insert(relative);
  return true;
}

void Extraction::RemoveTemporary(PendingFile& file) {
  file.file.Close();
  if (!RemoveNativeFile(file.temporary))
    leftovers_ = true;
}

// Gives up every pending file: nothing more is put in place.
void Extraction::Abandon() {
  for (Pending& pending : pending_) {
    if (!pending.file)
      continue;
    if (!IsDecoded(*pending.file))
      pool_->Cancel(*pending.file);
    RemoveTemporary(*pending.file);
    slots_[pending.file->slot] = false;
  }
  pending_.clear();
}

// Makes the folder that |levels| parts of a name stand for below the destination, level by
// level, telling the create sink of each level before it is made. |folder| receives its path;
// |known| tells that it was known to exist without a look.
bool Extraction::EnsureFolder(const std::vector<std::u16string>& parts,
                              size_t levels,
                              std::u16string& folder,
                              bool& known) {
  folder = destination_;
  for (size_t k = 0; k < levels; ++k)
    folder += u"/" + parts[k];
  known = !made_folder_.empty() && folder == made_folder_;
  if (known)
    return true;
  uint32_t error = 0;
  if (GetPathKind(Native(folder), error) != PathKind::kFolder) {
    std::u16string level = destination_;
    if (!MakeLevel(level, true))
      return false;
    for (size_t k = 0; k < levels; ++k) {
      level += u"/" + parts[k];
      if (!MakeLevel(level, false))
        return false;
    }
  }
  made_folder_ = folder;
  return true;
}

bool Extraction::MakeLevel(const std::u16string& level, bool is_destination) {
  NativePath native = Native(level);
  uint32_t error = 0;
  switch (GetPathKind(native, error)) {
    case PathKind::kFolder:
      return true;
    case PathKind::kFile:
      return false;
    case PathKind::kMissing:
      break;
  }
  ReportCreation(level);
  // The destination's own parents are made with it; they are not the package's.
  if (is_destination ? CreateFolder(level) : MakeFolder(native))
    return true;
  return GetPathKind(native, error) == PathKind::kFolder;  // made by someone else meanwhile
}

// Marks the destination before the first temporary file is created, so that a killed
// extraction's temporary files are found and removed later.
void Extraction::EnsureMarker() {
  if (marker_tried_)
    return;
  marker_tried_ = true;
  const std::u16string path = destination_ + u"/" + kExtractionMarkerName;
  marker_ = Native(path);
  File marker = OpenFile(path, FileMode::kCreate);
  if (marker.IsValid()) {
    marker.Flush();
    marker_made_ = marker.Close();
  }
}

void Extraction::Report(uint64_t index) {
  if (options_.progress != nullptr && index % 10 == 0)
    options_.progress(options_.context, static_cast<int32_t>(100 * (index + 1) / count_));
}

void Extraction::ReportCreation(const std::u16string& path) {
  if (options_.create_sink != nullptr)
    options_.create_sink(options_.context, path);
}

}  // namespace

bool IsContainedName(const std::u16string& name) {
  return RelativeDepth(name) >= 0;
}

bool ExtractArchive(const std::u16string& archive_path,
                    const std::u16string& destination,
                    const ExtractOptions& options) {
  Extraction extraction(destination, options);
  return extraction.Run(archive_path);
}

bool ExtractArchive(const std::u16string& archive_path,
                    const std::u16string& destination,
                    ZipSink sink,
                    void* context) {
  ExtractOptions options;
  options.progress = sink;
  options.context = context;
  return ExtractArchive(archive_path, destination, options);
}

bool RemoveReplacedLeftovers(const std::u16string& folder) {
  bool clean = SettleAsideList(folder);
  const NativePath marker = Native(folder + u"/" + kExtractionMarkerName);
  uint32_t error = 0;
  if (!marker.empty() && GetPathKind(marker, error) != PathKind::kMissing) {
    if (!RemoveTemporaries(Native(folder), Native(kTemporarySuffix), 0) ||
        !RemoveNativeFile(marker))
      clean = false;
  }
  return clean;
}

}  // namespace zip
}  // namespace halvex
