#include "support/zip_test_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "common/file_util.h"
#include "common/strings.h"
#include "support/test_support.h"

namespace halvex {
namespace test {

namespace fs = std::filesystem;

namespace {

void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

uint16_t Read16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

uint32_t Read32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(Read16(bytes, at)) |
         (static_cast<uint32_t>(Read16(bytes, at + 2)) << 16);
}

std::string ParseArchive(const std::string& bytes, ParsedArchive& archive) {
  archive = ParsedArchive();
  if (bytes.size() < 22)
    return "shorter than an end record";
  size_t end = bytes.size() - 22;
  if (Read32(bytes, end) != 0x06054B50)
    return "no end record in the last 22 bytes";
  archive.disk = Read16(bytes, end + 4);
  archive.directory_disk = Read16(bytes, end + 6);
  archive.entries_on_disk = Read16(bytes, end + 8);
  archive.entries_total = Read16(bytes, end + 10);
  archive.directory_size = Read32(bytes, end + 12);
  archive.directory_offset = Read32(bytes, end + 16);
  archive.comment_length = Read16(bytes, end + 20);
  if (static_cast<uint64_t>(archive.directory_offset) + archive.directory_size != end)
    return "central directory does not end at the end record";

  size_t at = archive.directory_offset;
  size_t next_local = 0;
  for (uint16_t i = 0; i < archive.entries_total; ++i) {
    ParsedEntry e;
    if (at + 46 > end || Read32(bytes, at) != 0x02014B50)
      return "central header " + std::to_string(i) + " missing";
    e.version_made_by = Read16(bytes, at + 4);
    e.version_needed = Read16(bytes, at + 6);
    e.flags = Read16(bytes, at + 8);
    e.method = Read16(bytes, at + 10);
    e.time = Read16(bytes, at + 12);
    e.date = Read16(bytes, at + 14);
    e.crc = Read32(bytes, at + 16);
    e.compressed_size = Read32(bytes, at + 20);
    e.uncompressed_size = Read32(bytes, at + 24);
    uint16_t name_length = Read16(bytes, at + 28);
    uint16_t extra_length = Read16(bytes, at + 30);
    e.comment_length = Read16(bytes, at + 32);
    e.disk_start = Read16(bytes, at + 34);
    e.internal_attributes = Read16(bytes, at + 36);
    e.external_attributes = Read32(bytes, at + 38);
    e.header_offset = Read32(bytes, at + 42);
    if (at + 46 + name_length + extra_length + e.comment_length > end)
      return "central header " + std::to_string(i) + " runs past the directory";
    e.name = bytes.substr(at + 46, name_length);
    e.extra = bytes.substr(at + 46 + name_length, extra_length);
    at += 46 + name_length + extra_length + e.comment_length;

    size_t local = e.header_offset;
    if (local != next_local)
      return "entry " + e.name + " does not start where the previous one ends";
    if (local + 30 > archive.directory_offset || Read32(bytes, local) != 0x04034B50)
      return "local header of " + e.name + " missing";
    e.local_offset = static_cast<uint32_t>(local);
    e.local_version_needed = Read16(bytes, local + 4);
    e.local_flags = Read16(bytes, local + 6);
    e.local_method = Read16(bytes, local + 8);
    e.local_time = Read16(bytes, local + 10);
    e.local_date = Read16(bytes, local + 12);
    e.local_crc = Read32(bytes, local + 14);
    e.local_compressed_size = Read32(bytes, local + 18);
    e.local_uncompressed_size = Read32(bytes, local + 22);
    uint16_t local_name_length = Read16(bytes, local + 26);
    uint16_t local_extra_length = Read16(bytes, local + 28);
    size_t data = local + 30 + local_name_length + local_extra_length;
    if (data + e.compressed_size > archive.directory_offset)
      return "data of " + e.name + " runs into the central directory";
    e.local_name = bytes.substr(local + 30, local_name_length);
    e.local_extra = bytes.substr(local + 30 + local_name_length, local_extra_length);
    e.data = bytes.substr(data, e.compressed_size);
    next_local = data + e.compressed_size;
    archive.entries.push_back(std::move(e));
  }
  if (at != end)
    return "central directory holds more than its entries";
  if (next_local != archive.directory_offset)
    return "bytes between the last entry and the central directory";
  return std::string();
}

ParsedArchive ParseArchiveFile(const std::u16string& path) {
  ParsedArchive archive;
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) {
    ADD_FAILURE() << "cannot read " << WideToUtf8(path);
    return archive;
  }
  std::string error = ParseArchive(bytes, archive);
  if (!error.empty())
    ADD_FAILURE() << WideToUtf8(path) << ": " << error;
  return archive;
}

std::vector<std::string> EntryNames(const ParsedArchive& archive) {
  std::vector<std::string> names;
  for (const ParsedEntry& e : archive.entries)
    names.push_back(e.name);
  return names;
}

std::string InflateRaw(const std::string& data) {
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (inflateInit2(&stream, -15) != Z_OK)
    return "<inflateInit2 failed>";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int status;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  } while (status == Z_OK);
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : "<corrupt deflate data>";
}

std::string DeflateRaw(const std::string& data) {
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int status;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = deflate(&stream, Z_FINISH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  } while (status == Z_OK);
  deflateEnd(&stream);
  return out;
}

uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string BuildArchive(const std::vector<CraftedEntry>& entries, const std::string& prefix) {
  std::string out = prefix;
  std::string directory;
  for (const CraftedEntry& entry : entries) {
    std::string data = entry.data          ? *entry.data
                       : entry.method == 8 ? DeflateRaw(entry.content)
                                           : entry.content;
    uint32_t crc = Crc32(entry.content) ^ (entry.bad_crc ? 0x5A5A5A5Au : 0u);
    uint32_t offset = entry.central_offset ? *entry.central_offset
                                           : static_cast<uint32_t>(out.size());
    uint32_t size = entry.declared_size ? *entry.declared_size
                                        : static_cast<uint32_t>(entry.content.size());
    bool utf8 = false;
    for (char c : entry.name)
      utf8 = utf8 || static_cast<unsigned char>(c) >= 0x80;
    uint16_t flags = utf8 ? 0x0800 : 0;
    std::string local;
    Put32(local, 0x04034B50);
    Put16(local, 20);
    Put16(local, flags);
    Put16(local, entry.method);
    Put16(local, 0x6000);  // 12:00
    Put16(local, 0x5A21);  // 2025-01-01
    Put32(local, crc);
    Put32(local, static_cast<uint32_t>(data.size()));
    Put32(local, size);
    Put16(local, static_cast<uint16_t>(entry.name.size()));
    Put16(local, 0);
    local += entry.name;
    local += data;
    if (!entry.central_offset)
      out += local;

    Put32(directory, 0x02014B50);
    Put16(directory, 0x0314);  // Unix, 2.0
    Put16(directory, 20);
    Put16(directory, flags);
    Put16(directory, entry.method);
    Put16(directory, 0x6000);
    Put16(directory, 0x5A21);
    Put32(directory, crc);
    Put32(directory, static_cast<uint32_t>(data.size()));
    Put32(directory, size);
    Put16(directory, static_cast<uint16_t>(entry.name.size()));
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, entry.external_attributes);
    Put32(directory, offset);
    directory += entry.name;
  }
  uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(entries.size()));
  Put16(out, static_cast<uint16_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, directory_offset);
  Put16(out, 0);
  return out;
}

std::map<std::string, std::string> ReadTree(const std::u16string& root) {
  std::map<std::string, std::string> tree;
  fs::path base(root);
  std::error_code error;
  for (fs::recursive_directory_iterator it(base, error), end; !error && it != end;
       it.increment(error)) {
    fs::path relative = it->path().lexically_relative(base);
    std::string name = WideToUtf8(relative.generic_u16string());
    if (it->is_directory()) {
      tree[name + "/"] = std::string();
    } else {
      std::string bytes;
      ReadFileBytes(it->path().u16string(), bytes);
      tree[name] = bytes;
    }
  }
  return tree;
}

std::string TreeDifference(const std::map<std::string, std::string>& actual,
                           const std::map<std::string, std::string>& expected) {
  std::string report;
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end())
      report += "missing: " + name + "\n";
    else if (it->second != bytes)
      report += "differs: " + name + " (" + std::to_string(it->second.size()) + " bytes, " +
                std::to_string(bytes.size()) + " expected)\n";
  }
  for (const auto& entry : actual) {
    if (expected.find(entry.first) == expected.end())
      report += "unexpected: " + entry.first + "\n";
  }
  return report;
}

void WriteTree(const std::u16string& root, const std::map<std::string, std::string>& tree) {
  for (const auto& [name, bytes] : tree) {
    std::u16string path = root + u"/" + Utf8ToWide(name);
    if (!name.empty() && name.back() == '/') {
      ASSERT_TRUE(CreateFolder(path)) << name;
    } else {
      ASSERT_TRUE(CreateFolder(GetFolderPart(path))) << name;
      ASSERT_TRUE(WriteFileBytes(path, bytes)) << name;
    }
  }
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<char>(state >> 24);
  }
  return out;
}

std::string TextBytes(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "update",  "client",   "window", "folder", "release", "backup", "package", "restore",
      "version", "progress", "the",    "of",     "and",     "a",      "to",      "is"};
  std::string out;
  uint32_t state = seed * 2654435761u + 7;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += kWords[(state >> 16) % 16];
    out += ((state >> 8) % 11 == 0) ? "\n" : " ";
  }
  out.resize(size);
  return out;
}

}  // namespace test
}  // namespace halvex
