#pragma once

// The archive component's window on the file system beyond common/file.h: the archive and
// source-file opens with the facts an entry records, the clock, and the file replacement the
// extraction is built on, implemented in zip_io_win.cc and zip_io_posix.cc.
// Everything here is used by one thread at a time per object; the functions are re-entrant.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/file.h"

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
File CreateArchiveFile(const NativePath& path);

enum class PathKind { kMissing, kFolder, kFile };
// What the path names; for a missing path |error| receives the platform's error code
// (a Win32 error on Windows, errno on Linux).
PathKind GetPathKind(const NativePath& path, uint32_t& error);

// Opens a source file for reading while letting others only read it, and reads its facts
// from the open handle. Fails for anything that is not a regular file and, on Linux, for the
// open |archive| itself (on Windows the archive's exclusive sharing already refuses it).
bool OpenSourceFile(const NativePath& path, const File& archive, File& file, SourceInfo& info);

// --- Extraction: each file is written under a temporary name and renamed over the old one.

// Creates one folder level (its parent must exist). True when this call created it.
bool MakeFolder(const NativePath& path);

// Removes a file (never a folder); true when it is gone afterwards.
bool RemoveNativeFile(const NativePath& path);

// Whether |path| is a file its owner may run (Linux; always false on Windows).
bool IsExecutableFile(const NativePath& path);

// What lies at the name an entry's file is to take.
enum class TargetKind {
  kMissing,  // nothing: the entry creates a new file
  kFile,     // a regular file that may be replaced
  kRefused,  // a folder, a link, a device, a read-only file: never replaced
};
TargetKind InspectTarget(const NativePath& path);

// Creates the temporary file that receives an entry's data, for writing only, where nobody
// else has it open: exclusively, so a link planted at the name is never followed (a leftover
// file of an interrupted extraction at that name is removed first). On Linux with mode 0755
// when |executable|, else 0644 (both less the umask); that mode is what the replaced file
// carries afterwards.
File CreateTemporaryFile(const NativePath& path, bool executable);

enum class ReplaceResult {
  kDone,
  // Another program holds the target (or the new file) in a way that usually passes: Windows
  // sharing and lock violations and the access denied of a file in use, an flock held on the
  // target on Linux. Worth trying again a little later.
  kBusy,
  kFailed,
};
// Renames |temporary| over |target| in one step. On Linux a target that another program has
// locked with flock() (shared or exclusive) counts as busy and is left alone: such a lock is
// the nearest thing there to a Windows file opened without sharing, and a program that takes
// one says that it must not change under it. |old| may receive a handle on the replaced file;
// closing it frees the old file's space, which the caller may leave to another thread.
ReplaceResult ReplaceTarget(const NativePath& temporary,
                            const NativePath& target,
                            bool target_exists,
                            File& old);

// Whether a busy target may be renamed aside to put the new file in its place. True on
// Windows, where the file a running program was started from cannot be replaced but can be
// renamed; false on Linux, where such a file is replaced directly and only a lock makes a
// target busy.
bool BusyTargetsMoveAside();

}  // namespace zip
}  // namespace halvex
