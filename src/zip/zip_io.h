#pragma once

// The archive component's window on the file system: the few file, folder and clock calls the
// writer and the extraction need, implemented in zip_io_win.cc and zip_io_posix.cc.
// Everything here is used by one thread at a time per object; the functions are re-entrant.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace halvex {
namespace zip {

#ifdef _WIN32
// Paths exactly as the platform takes them. On Windows that is UTF-16; on Linux it is bytes,
// because a file name there need not be valid UTF-8 and the backup walk must still reach it.
using NativePath = std::u16string;
using NativeHandle = void*;  // a HANDLE
#else
using NativePath = std::string;
using NativeHandle = int;  // a descriptor
#endif

// Our UTF-16 path in the platform's form (on Linux UTF-8, '\' taken as '/' like the rest of
// the tree's file helpers).
NativePath ToNativePath(const std::u16string& path);
// a + separator + b, with the separator this program inserts when it joins.
NativePath JoinNative(const NativePath& folder, const NativePath& name);
// A relative path of the walk as the UTF-8 name stored in the archive (separators untouched).
std::string EntryNameFromNative(const NativePath& relative);

// A calendar time, month 1-12, day 1-31.
struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The times an entry records: the last write in local time for the DOS fields, and the last
// write, last access and creation in UTC for the extended-timestamp field.
struct EntryTimes {
  CivilTime modified_local;
  CivilTime modified_utc;
  CivilTime accessed_utc;
  CivilTime created_utc;
};

// Now, for folder entries.
EntryTimes CurrentTimes();

// What a source file tells about itself through its open handle.
struct SourceInfo {
  uint8_t dos_attributes = 0;  // read-only 0x01, hidden 0x02, system 0x04, archive 0x20
  bool executable = false;     // the owner may run it (Linux only)
  uint64_t size = 0;
  EntryTimes times;
};

// Owns one open file (a HANDLE on Windows, a descriptor on Linux). Move-only.
class File {
 public:
  File() = default;
  explicit File(NativeHandle handle) : handle_(handle) {}
  ~File() { Close(); }
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = kInvalid;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsValid() const { return handle_ != kInvalid; }
  NativeHandle Get() const { return handle_; }

  // Up to |size| bytes: the count read, 0 at the end, -1 on an error.
  int64_t Read(void* buffer, size_t size);
  // Writes everything; the number of bytes that reached the file (|size| on success).
  size_t Write(const void* data, size_t size);
  // Moves the file position to |offset| from the start.
  bool Seek(uint64_t offset);
  // Cuts the file at |size| bytes.
  bool Truncate(uint64_t size);
  // The file's current length.
  bool GetSize(uint64_t& size) const;
  // Closes the file; false when the platform reports a failure while closing (a write that
  // only fails when flushed).
  bool Close();

 private:
#ifdef _WIN32
  static constexpr NativeHandle kInvalid = nullptr;
#else
  static constexpr NativeHandle kInvalid = -1;
#endif
  NativeHandle handle_ = kInvalid;
};

// Deletes the archive that is about to be written. True when it is gone, including when it
// was not there.
bool DeleteArchiveFile(const NativePath& path);

// Creates (or empties) the archive for writing, held exclusively where the platform allows.
File CreateArchiveFile(const NativePath& path);

enum class PathKind { kMissing, kFolder, kFile };
// What the path names; for a missing path |error| receives the platform's error code
// (a Win32 error on Windows, errno on Linux).
PathKind GetPathKind(const NativePath& path, uint32_t& error);

// Opens a source file for reading while letting others only read it, and reads its facts
// from the open handle. Fails for anything that is not a regular file and, on Linux, for the
// open |archive| itself (on Windows the archive's exclusive sharing already refuses it).
bool OpenSourceFile(const NativePath& path, const File& archive, File& file, SourceInfo& info);

// Lists one folder in the order the platform returns its entries, without "." and "..".
class FolderLister {
 public:
  enum class Kind { kFolder, kFile, kSkip };

  FolderLister();
  ~FolderLister();
  FolderLister(FolderLister&&) noexcept;
  FolderLister& operator=(FolderLister&&) noexcept;

  bool Open(const NativePath& folder);
  // The next entry's name and kind; false at the end. Links to folders and things that are
  // neither files nor folders come back as kSkip (Linux).
  bool Next(NativePath& name, Kind& kind);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Creates or empties an extracted file for writing without following a link planted at its
// name (Linux); |executable| asks for mode 0755 instead of 0644 when it is created (Linux).
File CreateOutputFile(const std::u16string& path, bool executable);

// Removes a partly written extracted file.
void RemoveOutputFile(const std::u16string& path);

// Opens a file for reading (others may read it too).
File OpenFileForReading(const std::u16string& path);

}  // namespace zip
}  // namespace halvex
