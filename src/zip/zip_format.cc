/*
 * Builds the raw bytes of archive headers: little-endian field writers, the stored name and method
 * rules, and the DOS and Unix time conversions. SetRecordTimes fills an EntryRecord's time fields;
 * AppendLocalHeader and AppendCentralHeader then serialize that same record into a caller's
 * string. AppendEndRecord closes the central directory with the count, size and offset it is
 * given. Nothing here touches files.
 */
#include "zip/zip_format.h"

namespace halvex {
namespace zip {

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kVersionNeeded = 20;
// Upper byte: the attributes are those of an NTFS host; lower: written to format 2.3.
constexpr uint16_t kVersionMadeBy = 0x0B17;
constexpr uint16_t kTimestampTag = 0x5455;  // "UT"
constexpr uint8_t kTimestampFlags = 7;      // modification, access and creation present

// Fields are little-endian, low byte first: 0x0B17 is written as 0x17 then 0x0B.
void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches only when both strings end at the same index, so ".g" against ".gz" fails because b
// still has a 'z' left.
bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counts years from March so a leap day falls at a year's end. Trace for 1970-01-01: year 1969,
  // era 4, year_of_era 369, day_of_year 306, day_of_era 135080, and 4*146097 + 135080 - 719468
  // gives 0.
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

bool NormalizeEntryName(const std::string& name, bool folder, std::string& stored) {
  if (name.empty())
    return false;
  stored = name;
  for (char& c : stored) {
    if (c == '\\')
      c = '/';
  }
  // back() is only reached because an empty name returned above. The length check runs after the
  // slash is added, so a 259-byte folder name fails.
  if (folder && stored.back() != '/')
    stored.push_back('/');
  return stored.size() <= kMaxNameBytes;
}

bool HasNonAscii(const std::string& name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return true;
  }
  return false;
}

bool IsStoredExtension(const std::string& name) {
  static const char* const kStored[] = {".Z",   ".zip", ".zoo", ".arc",
                                        ".lzh", ".arj", ".gz",  ".tgz"};
  // Only the part from the last dot counts: "a.tar.gz" tests ".gz", and "X.ZIP" matches ".zip"
  // regardless of case. A name with no dot is deflated.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return false;
  std::string extension = name.substr(dot);
  for (const char* candidate : kStored) {
    if (EqualsIgnoringAsciiCase(extension, candidate))
      return true;
  }
  return false;
}

uint16_t DosTime(const CivilTime& local) {
  // The two-second field halves the seconds: 13:45:31 packs as (13<<11)|(45<<5)|15.
  return static_cast<uint16_t>((local.hour << 11) | (local.minute << 5) | (local.second / 2));
}

uint16_t DosDate(const CivilTime& local) {
  int year = local.year;
  int month = local.month;
  int day = local.day;
  if (year < 1980) {
    year = 1980;
    month = 1;
    day = 1;
  } else if (year > 2107) {  // the last year the 7-bit field holds
    year = 2107;
    month = 12;
    day = 31;
  }
  // The year is an offset from 1980 in the top seven bits: 2024-03-05 packs as (44<<9)|(3<<5)|5.
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint32_t UnixSeconds(const CivilTime& utc) {
  int year = utc.year;
  int month = utc.month;
  int day = utc.day;
  if (year < 1970) {
    year = 1970;
    month = 1;
    day = 1;
  } else if (year > 2037) {
    year = 2037;
    month = 12;
    day = 31;
  }
  // Computed in 64 bits. The latest clamped value, 2037-12-31 23:59:59, is still below 2^31.
  int64_t seconds =
      DaysFromCivil(year, month, day) * 86400 + utc.hour * 3600 + utc.minute * 60 + utc.second;
  return static_cast<uint32_t>(seconds);
}

void SetRecordTimes(const EntryTimes& times, EntryRecord& record) {
  record.dos_time = DosTime(times.modified_local);
  record.dos_date = DosDate(times.modified_local);
  record.modified = UnixSeconds(times.modified_utc);
  record.accessed = UnixSeconds(times.accessed_utc);
  record.created = UnixSeconds(times.created_utc);
}

void AppendLocalHeader(const EntryRecord& record, std::string& out) {
  Put32(out, kLocalSignature);
  Put16(out, kVersionNeeded);
  Put16(out, record.flags);
  Put16(out, record.method);
  Put16(out, record.dos_time);
  Put16(out, record.dos_date);
  Put32(out, record.crc);
  Put32(out, record.compressed_size);
  Put32(out, record.uncompressed_size);
  Put16(out, static_cast<uint16_t>(record.name.size()));
  // The local extra field is 17 bytes: a 4-byte tag and length, a flag byte, then three 4-byte
  // times. Its length field therefore says 13.
  Put16(out, static_cast<uint16_t>(kLocalExtraSize));
  out += record.name;
  Put16(out, kTimestampTag);
  Put16(out, static_cast<uint16_t>(kLocalExtraSize - 4));
  out.push_back(static_cast<char>(kTimestampFlags));
  Put32(out, record.modified);
  Put32(out, record.accessed);
  Put32(out, record.created);
}

void AppendCentralHeader(const EntryRecord& record, std::string& out) {
  Put32(out, kCentralSignature);
  Put16(out, kVersionMadeBy);
  Put16(out, kVersionNeeded);
  Put16(out, record.flags);
  Put16(out, record.method);
  Put16(out, record.dos_time);
  Put16(out, record.dos_date);
  Put32(out, record.crc);
  Put32(out, record.compressed_size);
  Put32(out, record.uncompressed_size);
  Put16(out, static_cast<uint16_t>(record.name.size()));
  Put16(out, static_cast<uint16_t>(kCentralExtraSize));
  Put16(out, 0);  // comment
  Put16(out, 0);  // disk
  Put16(out, record.internal_attributes);
  Put32(out, record.external_attributes);
  Put32(out, record.header_offset);
  out += record.name;
  // The central form carries the modification time only.
  Put16(out, kTimestampTag);
  // The central extra field is 9 bytes: the 4-byte tag and length, the flag byte, and one 4-byte
  // time.
  Put16(out, static_cast<uint16_t>(kCentralExtraSize - 4));
  out.push_back(static_cast<char>(kTimestampFlags));
  Put32(out, record.modified);
}

void AppendEndRecord(uint16_t entries,
                     uint32_t directory_size,
                     uint32_t directory_offset,
                     std::string& out) {
  Put32(out, kEndSignature);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // disk of the central directory
  // Entries on this disk and in total are the same count, because the archive is a single disk.
  Put16(out, entries);
  Put16(out, entries);
  Put32(out, directory_size);
  Put32(out, directory_offset);
  Put16(out, 0);  // comment
}

}  // namespace zip
}  // namespace halvex
