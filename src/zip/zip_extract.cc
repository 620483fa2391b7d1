#include "zip/zip_extract.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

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
constexpr uint32_t kDosDirectory = 0x10;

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

  uint64_t Tell() const { return position_; }
  bool HasError() const { return error_; }

 private:
  static constexpr size_t kWindowSize = 256 * 1024;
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

// minizip's file functions over ArchiveReader. The name minizip passes on is our UTF-16 path.
voidpf ZCALLBACK OpenArchiveStream(voidpf, const void* name, int) {
  File file = OpenFile(static_cast<const char16_t*>(name), FileMode::kRead);
  if (!file.IsValid())
    return nullptr;
  return new ArchiveReader(std::move(file));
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
// archive.
unzFile OpenArchive(const std::u16string& path) {
  zlib_filefunc64_def functions = {};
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

// The entry asks for owner execution in the Unix mode of its attributes.
bool IsExecutableEntry(uint32_t external_attributes) {
  uint32_t mode = external_attributes >> 16;
  return (mode & 0xF000) == 0x8000 && (mode & 0x0040) != 0;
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

}  // namespace

bool IsContainedName(const std::u16string& name) {
  if (!name.empty() && IsSeparator(name[0]))
    return false;
  if (name.size() >= 2 && name[1] == u':' &&
      ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z')))
    return false;
  int depth = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end]))
      ++end;
    std::u16string component = name.substr(start, end - start);
    if (ClimbsUp(component)) {
      if (--depth < 0)
        return false;
    } else if (!component.empty() && component != u".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

bool ExtractArchive(const std::u16string& archive_path,
                    const std::u16string& destination,
                    ZipSink sink,
                    void* context) {
  ScopedUnzFile archive(OpenArchive(archive_path));
  if (archive.Get() == nullptr)
    return IsEmptyArchive(archive_path);
  unz_global_info64 global;
  if (unzGetGlobalInfo64(archive.Get(), &global) != UNZ_OK)
    return false;
  const uint64_t count = global.number_entry;
  if (count == 0)
    return true;

  bool result = true;
  std::unique_ptr<char[]> name_buffer(new char[kNameBufferSize + 1]);
  std::unique_ptr<char[]> data(new char[kDataPiece]);
  // The folder the last file went into, once it is known to exist. Files of one folder
  // mostly come one after another, so most files need no folder calls; nothing here removes
  // a folder, so a folder once made stays.
  std::u16string made_folder;
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0 && unzGoToNextFile(archive.Get()) != UNZ_OK)
      return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive.Get(), &info, name_buffer.get(), kNameBufferSize, nullptr,
                                0, nullptr, 0) != UNZ_OK)
      return false;
    size_t name_length =
        info.size_filename < kNameBufferSize ? info.size_filename : kNameBufferSize;
    std::u16string name = Utf8ToWide(std::string(name_buffer.get(), name_length));
    std::u16string path = destination + u"/" + name;

    // A name that would put the file outside the destination is never written; it counts as
    // a file that could not be created.
    if (!IsContainedName(name)) {
      result = false;
      continue;
    }
    const uint32_t attributes = static_cast<uint32_t>(info.external_fa);
    if ((attributes & kDosDirectory) == 0) {
      std::u16string folder = GetFolderPart(path);
      const bool folder_known = !made_folder.empty() && folder == made_folder;
      if (!folder_known && CreateFolder(folder))
        made_folder = folder;
      if (attributes != 0 && !name.empty() && IsSeparator(name.back()))
        continue;  // a folder entry of a tool that does not set the DOS bit

      const bool executable = IsExecutableEntry(attributes);
      File output = CreateOutputFile(path, executable);
      if (!output.IsValid() && folder_known) {
        // Someone else took the folder away meanwhile: make it again, as for a first file.
        made_folder.clear();
        if (CreateFolder(folder))
          made_folder = folder;
        output = CreateOutputFile(path, executable);
      }
      if (!output.IsValid()) {
        result = false;
        continue;
      }
      // Only stored and deflated data without encryption can be read; anything else is a bad
      // entry, and the package is not extracted further.
      bool readable = (info.compression_method == 0 || info.compression_method == Z_DEFLATED) &&
                      (info.flag & 1) == 0;
      if (!readable || unzOpenCurrentFile(archive.Get()) != UNZ_OK)
        return false;
      bool write_failed = false;
      while (true) {
        int count_read = unzReadCurrentFile(archive.Get(), data.get(), kDataPiece);
        if (count_read < 0) {
          unzCloseCurrentFile(archive.Get());
          return false;
        }
        if (count_read == 0)
          break;
        if (output.Write(data.get(), static_cast<size_t>(count_read)) !=
            static_cast<size_t>(count_read)) {
          write_failed = true;
          break;
        }
      }
      if (!output.Close())
        write_failed = true;
      int closed = unzCloseCurrentFile(archive.Get());
      if (write_failed) {
        // A full disk: the half-written file goes, so it neither poses as complete nor keeps
        // the space the restore will need. The package stays for that restore.
        RemoveOutputFile(path);
        result = false;
        continue;
      }
      if (closed == UNZ_CRCERROR)
        return false;
    } else {
      CreateFolder(path);
    }
    if (sink != nullptr && i % 10 == 0)
      sink(context, static_cast<int32_t>(100 * (i + 1) / count));
  }
  return result;
}

}  // namespace zip
}  // namespace halvex
