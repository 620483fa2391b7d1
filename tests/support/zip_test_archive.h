#pragma once

// Test-only tools for archives: a strict parser that reads every header of an archive the way
// the layout is written down (independent of the writer's code), a small builder for crafted
// archives (bad CRCs, odd methods, hostile names), and helpers to compare folder trees.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvex {
namespace test {

struct ParsedEntry {
  // Local header.
  uint32_t local_offset = 0;
  uint16_t local_version_needed = 0;
  uint16_t local_flags = 0;
  uint16_t local_method = 0;
  uint16_t local_time = 0;
  uint16_t local_date = 0;
  uint32_t local_crc = 0;
  uint32_t local_compressed_size = 0;
  uint32_t local_uncompressed_size = 0;
  std::string local_name;
  std::string local_extra;
  std::string data;  // the compressed bytes
  // Central header.
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t comment_length = 0;
  uint16_t disk_start = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint32_t header_offset = 0;
  std::string name;
  std::string extra;
};

struct ParsedArchive {
  std::vector<ParsedEntry> entries;
  uint16_t disk = 0;
  uint16_t directory_disk = 0;
  uint16_t entries_on_disk = 0;
  uint16_t entries_total = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint16_t comment_length = 0;
};

// Parses an archive without Zip64, comments or data descriptors, whose entries follow each
// other from offset 0 and whose central directory follows the last one. An empty string when
// it is well-formed, else what is wrong.
std::string ParseArchive(const std::string& bytes, ParsedArchive& archive);
// Reads |path| and parses it; fails the current test when it cannot be read or parsed.
ParsedArchive ParseArchiveFile(const std::u16string& path);
std::vector<std::string> EntryNames(const ParsedArchive& archive);

std::string InflateRaw(const std::string& data);
std::string DeflateRaw(const std::string& data);
uint32_t Crc32(const std::string& data);

uint16_t Read16(const std::string& bytes, size_t at);
uint32_t Read32(const std::string& bytes, size_t at);

// One entry of a crafted archive.
struct CraftedEntry {
  std::string name;
  std::string content;
  uint16_t method = 8;  // 8: deflated; any other value: the content stored as it is
  uint32_t external_attributes = 0;
  bool bad_crc = false;
  // When set, these bytes are written as the entry's data instead of the encoded content.
  std::optional<std::string> data = std::nullopt;
  // When set, the uncompressed size both headers declare instead of the content's.
  std::optional<uint32_t> declared_size = std::nullopt;
  // When set, no local record is written for this entry: its central record points at this
  // offset (counted from the start of the file, prefix included), where an earlier entry's
  // record or bytes lie. For archives whose entries overlap.
  std::optional<uint32_t> central_offset = std::nullopt;
};
// A plain archive of |entries|, after |prefix| (a stub before the first entry) with offsets
// counted from the start of the file.
std::string BuildArchive(const std::vector<CraftedEntry>& entries,
                         const std::string& prefix = std::string());

// Everything below |root|: files by '/'-joined relative UTF-8 path with their bytes, folders
// with a trailing '/' and no bytes.
std::map<std::string, std::string> ReadTree(const std::u16string& root);
// Empty when both trees are the same, else a short account of what differs (names only, so a
// failure does not print megabytes of file content).
std::string TreeDifference(const std::map<std::string, std::string>& actual,
                           const std::map<std::string, std::string>& expected);
// Writes files (and creates folders for keys ending in '/') below |root|.
void WriteTree(const std::u16string& root, const std::map<std::string, std::string>& tree);

// Deterministic bytes: random (incompressible) or text-like (compressible).
std::string RandomBytes(size_t size, uint32_t seed);
std::string TextBytes(size_t size, uint32_t seed);

}  // namespace test
}  // namespace halvex
