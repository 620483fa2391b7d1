#pragma once

// The bytes of the archives the backup writes: header layouts, the name and method rules and
// the time conversions. Pure functions; no I/O.

#include <cstdint>
#include <string>

#include "zip/zip_io.h"

namespace halvex {
namespace zip {

// Results of adding one entry (0 is success). The walk stops at the first non-zero one.
inline constexpr uint32_t kSourceUnreadable = 0x200;  // open, facts or read of the source
inline constexpr uint32_t kWriteFailed = 0x400;       // the archive refused bytes
inline constexpr uint32_t kBadName = 0x10000;         // empty, or longer than kMaxNameBytes
inline constexpr uint32_t kWriterFailed = 0x40000;    // an earlier seek broke the archive
inline constexpr uint32_t kWriterClosed = 0x50000;    // the central directory is written
inline constexpr uint32_t kTooLarge = 0x1000000;      // would need Zip64 (4 GiB, 65535 entries)
inline constexpr uint32_t kSeekFailed = 0x2000000;    // the archive could not be repositioned

// Longest stored name, in bytes of UTF-8: what fits a 260-unit path buffer of the readers
// the archives are made for.
inline constexpr size_t kMaxNameBytes = 259;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr uint16_t kFlagMaximumCompression = 0x0002;
inline constexpr uint16_t kFlagUtf8Name = 0x0800;
inline constexpr uint32_t kFolderAttributes = 0x41C00010;  // drwx------ and DOS directory

inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kLocalExtraSize = 17;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kCentralExtraSize = 9;
inline constexpr size_t kEndRecordSize = 22;

// Everything a local and a central header say about one entry.
struct EntryRecord {
  std::string name;  // UTF-8, '/' between components
  uint16_t flags = 0;
  uint16_t method = kMethodStored;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint32_t header_offset = 0;
  uint32_t modified = 0;  // Unix seconds
  uint32_t accessed = 0;
  uint32_t created = 0;
};

// The stored form of a name: '\' becomes '/', a folder's name ends with '/'. False when it is
// empty or longer than kMaxNameBytes.
bool NormalizeEntryName(const std::string& name, bool folder, std::string& stored);

// True when the name contains a byte outside ASCII (so the UTF-8 flag is needed).
bool HasNonAscii(const std::string& name);

// Already-compressed kinds are stored instead of deflated: the part from the last '.' on,
// compared without ASCII case.
bool IsStoredExtension(const std::string& name);

// DOS fields from a local time; years before 1980 (the format's epoch) count as 1980-01-01.
uint16_t DosTime(const CivilTime& local);
uint16_t DosDate(const CivilTime& local);

// Unix seconds of a UTC time, the year held within 1970..2037 so the value fits the field's
// signed 32 bits (time of day kept).
uint32_t UnixSeconds(const CivilTime& utc);

// Fills the time fields of |record| from |times|.
void SetRecordTimes(const EntryTimes& times, EntryRecord& record);

// Appends the local header with its extended-timestamp field (kLocalHeaderSize +
// name + kLocalExtraSize bytes).
void AppendLocalHeader(const EntryRecord& record, std::string& out);
// Appends the central header with its extended-timestamp field.
void AppendCentralHeader(const EntryRecord& record, std::string& out);
// Appends the end-of-central-directory record.
void AppendEndRecord(uint16_t entries,
                     uint32_t directory_size,
                     uint32_t directory_offset,
                     std::string& out);

inline size_t LocalHeaderLength(const EntryRecord& record) {
  return kLocalHeaderSize + record.name.size() + kLocalExtraSize;
}

}  // namespace zip
}  // namespace halvex
