#include "updater/zip_extract.h"

#include <minizip/unzip.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "common/file_util.h"
#include "common/strings.h"
#include "updater/zip_io.h"

namespace halvex {
namespace zip {

namespace {

constexpr size_t kNameBufferSize = 16384;
constexpr size_t kDataPiece = 16384;
constexpr uint32_t kDosDirectory = 0x10;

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
  File file = OpenFileForReading(path);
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
  ScopedUnzFile archive(static_cast<unzFile>(OpenArchiveForReading(archive_path)));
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
      CreateFolder(GetFolderPart(path));
      if (attributes != 0 && !name.empty() && IsSeparator(name.back()))
        continue;  // a folder entry of a tool that does not set the DOS bit

      File output = CreateOutputFile(path, IsExecutableEntry(attributes));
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
