#pragma once

// The archive component's window on the file system beyond common/file.h: the archive and
// source-file opens with the facts an entry records, and the clock, implemented in
// zip_io_win.cc and zip_io_posix.cc.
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

// Creates or empties an extracted file for writing without following a link planted at its
// name (Linux); |executable| asks for mode 0755 instead of 0644 when it is created (Linux).
File CreateOutputFile(const std::u16string& path, bool executable);

// Removes a partly written extracted file.
void RemoveOutputFile(const std::u16string& path);

}  // namespace zip
}  // namespace halvex
