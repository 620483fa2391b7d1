/*
 * Buffers an archive for minizip in two aligned windows, so minizip's seeks only move a position
 * and its small header reads mostly become copies. OpenArchive passes an OpenRequest in place of a
 * path. The open callback moves the file into a new ArchiveReader and reports it through the
 * request, and the close callback deletes it. LocateStoredData reads entry records through that
 * reader with ReadAt, and IsEmptyArchive recognises the bare end record minizip refuses.
 */
#include "zip/archive_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace halvex {
namespace zip {
namespace internal {

// The window is at least kAlignment because Fill may start a window up to 4095 bytes before the
// position. With 1000-byte windows, position 5200 would fill 4096 to 5095 and miss it. A failed
// size sets error_, which ArchiveStreamError reports.
ArchiveReader::ArchiveReader(File file, size_t window_size)
    : window_size_(window_size < kAlignment ? kAlignment : window_size), file_(std::move(file)) {
  if (!file_.GetSize(size_))
    error_ = true;
  for (Window& window : windows_)
    window.bytes.reset(new char[window_size_]);
}

size_t ArchiveReader::Read(void* buffer, size_t size) {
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
    // Example: with a window over 4096 to 8191, position 8000 and 300 bytes asked, this copies 192
    // bytes here. The next turn finds 8192 outside the window.
    size_t count = std::min(window.length - offset, size - done);
    std::memcpy(out + done, window.bytes.get() + offset, count);
    done += count;
    position_ += count;
  }
  return done;
}

bool ArchiveReader::Seek(uint64_t offset, int origin) {
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      position_ = offset;
      return true;
    case ZLIB_FILEFUNC_SEEK_CUR:
      position_ += offset;
      return true;
    case ZLIB_FILEFUNC_SEEK_END:
      // A position past size_ is kept; Read returns 0 from there.
      position_ = size_ + offset;
      return true;
  }
  return false;
}

// Only the first window holding offset is copied from. The rest goes through Read when it is under
// kDirectRead, else straight from the file. Example: 100 KiB asked with 10 KiB in a window leaves
// 90 KiB, read directly without touching either window.
size_t ArchiveReader::ReadAt(uint64_t offset, void* buffer, size_t size) {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  for (const Window& window : windows_) {
    if (window.Holds(offset)) {
      done = std::min(window.length - static_cast<size_t>(offset - window.start), size);
      std::memcpy(out, window.bytes.get() + (offset - window.start), done);
      break;
    }
  }
  // The position follows the bytes handed out, so minizip's next Read continues right after them.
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

// Example: position 10000 starts the window at 8192. A short read at the end of the file leaves a
// shorter window. A read error sets error_ but keeps what was read before it.
bool ArchiveReader::Fill(Window& window) {
  window.start = position_ - position_ % kAlignment;
  window.length = 0;
  if (!file_.Seek(window.start)) {
    error_ = true;
    return false;
  }
  while (window.length < window_size_) {
    int64_t count = file_.Read(window.bytes.get() + window.length, window_size_ - window.length);
    if (count < 0)
      error_ = true;
    if (count <= 0)
      break;
    window.length += static_cast<size_t>(count);
  }
  return window.Holds(position_);
}

namespace {

// What minizip's open hands to the reader: the open archive, and where the reader goes so
// that entry data can be read past minizip.
struct OpenRequest {
  File file;
  size_t window_size;
  ArchiveReader** reader;
};

// minizip's file functions over ArchiveReader. minizip's "name" is the OpenRequest; the file
// was opened before, so no path is ever opened a second time here.
voidpf ZCALLBACK OpenArchiveStream(voidpf, const void* name, int) {
  // The cast drops the const that minizip's callback signature puts on the name.
  auto* request = static_cast<OpenRequest*>(const_cast<void*>(name));
  if (!request->file.IsValid())
    return nullptr;
  ArchiveReader* reader = new ArchiveReader(std::move(request->file), request->window_size);
  *request->reader = reader;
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

}  // namespace

unzFile OpenArchive(const std::u16string& path, ArchiveReader** reader) {
  return OpenArchive(OpenFile(path, FileMode::kRead), reader);
}

unzFile OpenArchive(File file, ArchiveReader** reader, size_t window_size) {
  if (!file.IsValid())
    return nullptr;
  // The request is passed as the path and lives only through unzOpen2_64, which calls the open
  // callback before it returns.
  OpenRequest request{std::move(file), window_size, reader};
  zlib_filefunc64_def functions = {};
  functions.opaque = nullptr;
  functions.zopen64_file = OpenArchiveStream;
  functions.zread_file = ReadArchiveStream;
  functions.zwrite_file = WriteArchiveStream;
  functions.ztell64_file = TellArchiveStream;
  functions.zseek64_file = SeekArchiveStream;
  functions.zclose_file = CloseArchiveStream;
  functions.zerror_file = ArchiveStreamError;
  return unzOpen2_64(&request, &functions);
}

namespace {

// Little-endian, as zip fields are stored: bytes 50 4B 03 04 read as 0x04034b50.
uint16_t Get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(Get16(p)) | (static_cast<uint32_t>(Get16(p + 2)) << 16);
}
uint64_t Get64(const unsigned char* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kLocalRecordSize = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;

}  // namespace

bool LocateStoredData(unzFile zip,
                      ArchiveReader& reader,
                      const unz_file_info64& info,
                      uint64_t& header,
                      uint64_t& data) {
  // unzGetOffset64 gives the current entry's central record offset, and 0 is taken as failure. The
  // central record's method (offset 10), name length (28) and extra length (30) must match what
  // minizip reported.
  const uint64_t central = unzGetOffset64(zip);
  unsigned char record[kCentralRecordSize];
  if (central == 0 || reader.ReadAt(central, record, sizeof(record)) != sizeof(record) ||
      Get32(record) != kCentralSignature || Get16(record + 10) != info.compression_method ||
      Get16(record + 28) != info.size_filename || Get16(record + 30) != info.size_file_extra)
    return false;
  uint64_t local = Get32(record + 42);
  if (local == 0xFFFFFFFFu) {
    // The offset lies in the Zip64 field, after whichever of the two sizes overflowed too.
    std::string extra(info.size_file_extra, '\0');
    if (reader.ReadAt(central + kCentralRecordSize + info.size_filename, &extra[0],
                      extra.size()) != extra.size())
      return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
    bool found = false;
    for (size_t at = 0; at + 4 <= extra.size() && !found;) {
      const uint16_t id = Get16(bytes + at);
      const size_t length = Get16(bytes + at + 2);
      // A block claiming more bytes than remain makes the whole lookup fail.
      if (at + 4 + length > extra.size())
        return false;
      if (id == kZip64ExtraId) {
        size_t field = at + 4;
        // The Zip64 field holds the uncompressed size, the compressed size, then the offset. Each
        // is present only when its 32-bit field reads 0xFFFFFFFF, so with both sizes overflowed
        // the offset starts 16 bytes in.
        if (Get32(record + 24) == 0xFFFFFFFFu)
          field += 8;
        if (Get32(record + 20) == 0xFFFFFFFFu)
          field += 8;
        if (field + 8 > at + 4 + length)
          return false;
        local = Get64(bytes + field);
        found = true;
      }
      at += 4 + length;
    }
    if (!found)
      return false;
  }
  unsigned char record_local[kLocalRecordSize];
  if (reader.ReadAt(local, record_local, sizeof(record_local)) != sizeof(record_local) ||
      Get32(record_local) != kLocalSignature ||
      Get16(record_local + 8) != info.compression_method ||
      Get16(record_local + 26) != info.size_filename)
    return false;
  header = local;
  // The local extra length can differ from the central one, so it is read from the local record.
  // Example: a header at 1000 with a 12-byte name and a 20-byte extra gives data at 1062.
  data = local + kLocalRecordSize + Get16(record_local + 26) + Get16(record_local + 28);
  return true;
}

bool IsEmptyArchive(const std::u16string& path) {
  File file = OpenFile(path, FileMode::kRead);
  return IsEmptyArchive(file);
}

// The file must be exactly one end record: 22 bytes, the signature followed by zeros, plus the
// comment length held in bytes 20 and 21. One byte past the longest such file is read, so a longer
// file fails the size check. Example: 30 bytes with comment length 8 counts as empty; with comment
// length 0 it does not.
bool IsEmptyArchive(File& file) {
  if (!file.IsValid() || !file.Seek(0))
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

}  // namespace internal
}  // namespace zip
}  // namespace halvex
