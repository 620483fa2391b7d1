#pragma once

// The archive component's window on the file system beyond common/file.h: the archive and
// source-file opens with the facts an entry records, the clock, and the file replacement the
// extraction is built on, implemented in zip_io_win.cc and zip_io_posix.cc.
// Everything here is used by one thread at a time per object; the functions are re-entrant.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/file.h"
#include "common/folder.h"

namespace halvex {
namespace zip {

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

// Deletes the archive that is about to be written. True when it is gone, including when it
// was not there.
bool DeleteArchiveFile(const NativePath& path);

// Creates (or empties) the archive for writing, held exclusively where the platform allows.
// It may hold copies of files only their owner may read, so on Linux it is readable by its
// owner alone (kOwnerOnlyPermissions, whatever the umask); on Windows it inherits the ACL of
// the folder it is made in. A link at the name is not followed.
File CreateArchiveFile(const NativePath& path);

// The platform's error code for a path that names nothing (a Win32 error on Windows, errno on
// Linux), as the backup's walk reports a listed path that is missing.
uint32_t MissingPathError();

// Opens the source file |name| in |folder| for reading while letting others only read it, and
// reads its facts from the open handle. Fails for a link (never followed) and anything else
// that is not a regular file and, on Linux, for the open |archive| itself (on Windows the
// archive's exclusive sharing already refuses it).
bool OpenSourceFile(const Folder& folder,
                    const NativePath& name,
                    const File& archive,
                    File& file,
                    SourceInfo& info);

// --- Extraction: each file is written under a temporary name and renamed over the old one.
// Every file is named by its folder, reached from the destination without passing through a
// link (common/folder.h), and its name in that folder.

// The platform's error code for a folder level that is no folder (a file or a link holds its
// name): what a system call that had to pass through it would report. For the log.
uint32_t NotAFolderError();

// What lies at the name an entry's file is to take.
enum class TargetKind {
  kMissing,  // nothing: the entry creates a new file
  kFile,     // a regular file that may be replaced
  kLink,     // a link: the link itself is replaced, what it points to is never touched
  kRefused,  // a folder, a device, a read-only file: never replaced
};
// For kRefused the thread's last error (LastErrorCode()) says why, as a write to the name would
// have been told: the system's own error when it answered the question, else the one it gives
// for writing to such a thing (a folder, a device).
TargetKind InspectTarget(const Folder& folder, const NativePath& name);

// Creates the temporary file that receives an entry's data, for writing only, where nobody
// else has it open: exclusively, so a link planted at the name is never followed (a leftover
// file of an interrupted extraction at that name is removed first). On Linux with exactly
// |permissions|, which is what the replaced file carries afterwards. |mappable|: for reading
// too, so that FileView::MapForWriting can map it (a patch's result).
File CreateTemporaryFile(const Folder& folder,
                         const NativePath& name,
                         uint32_t permissions,
                         bool mappable = false);

// A view of a whole file mapped into memory, for patches: the installed file a patch was made
// against is read through a read-only view, and the patched file is written through a view of
// its temporary file. A zstd frame refers anywhere back into both, so the decoder reads and
// writes them in place instead of holding a window of their size on the heap; their pages
// belong to the file cache, which the system can drop or write out under pressure. Move-only;
// unmapped when destroyed.
class FileView {
 public:
  FileView() = default;
  ~FileView() { Unmap(); }
  FileView(FileView&& other) noexcept { *this = std::move(other); }
  FileView& operator=(FileView&& other) noexcept {
    if (this != &other) {
      Unmap();
      std::swap(address_, other.address_);
      std::swap(size_, other.size_);
      std::swap(mapping_, other.mapping_);
    }
    return *this;
  }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Maps all of |file| (open for reading) read-only. An empty file maps to an empty view.
  // False when the file cannot be mapped (too large for the address space, say).
  bool MapForReading(const File& file);
  // Gives |file| (a temporary file created mappable) |size| bytes whose room is taken on the
  // volume now, so that a full disk is an error here rather than a fault while writing
  // through the view, and maps them for writing. False (LastErrorCode() tells why) otherwise.
  bool MapForWriting(const File& file, uint64_t size);
  // Unmaps; what was written through the view stays in the file.
  void Unmap();
  // Takes the pages of [offset, offset + size) out of this process's memory (its resident set,
  // its working set on Windows): what was written through them stays in the file, and a later
  // read of them brings them back from the file cache. Lets a large file be gone through with a
  // bounded footprint even though all of it stays addressable. Only whole pages inside the
  // range are let go.
  void Release(uint64_t offset, uint64_t size);

  const unsigned char* data() const { return address_; }
  unsigned char* writable_data() const { return address_; }
  uint64_t size() const { return size_; }

 private:
  bool Map(const File& file, uint64_t size, bool writable);

  unsigned char* address_ = nullptr;
  uint64_t size_ = 0;
  void* mapping_ = nullptr;  // Windows: the file-mapping object
};

enum class ReplaceResult {
  kDone,
  // Another program holds the target (or the new file) in a way that usually passes: Windows
  // sharing and lock violations and the access denied of a file in use, an flock held on the
  // target on Linux. Worth trying again a little later.
  kBusy,
  kFailed,
};
// Renames |temporary| over |target| (both in |folder|) in one step. On Linux a target that another
// program has locked with flock() (shared or exclusive) counts as busy and is left alone: such a
// lock is the nearest thing there to a Windows file opened without sharing, and a program that
// takes one says that it must not change under it. |old| may receive a handle on the replaced file;
// closing it frees the old file's space, which the caller may leave to another thread.
// |kind| is what InspectTarget found at |target|: a link there is replaced itself.
ReplaceResult ReplaceTarget(const Folder& folder,
                            const NativePath& temporary,
                            const NativePath& target,
                            TargetKind kind,
                            File& old);

// Whether a busy target may be renamed aside to put the new file in its place. True on
// Windows, where the file a running program was started from cannot be replaced but can be
// renamed; false on Linux, where such a file is replaced directly and only a lock makes a
// target busy.
bool BusyTargetsMoveAside();

}  // namespace zip
}  // namespace halvex
