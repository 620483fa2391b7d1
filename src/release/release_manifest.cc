/*
 * Defines the release manifest format, its canonical JSON text, and the helpers that the delta
 * control reuses. ManifestJson writes files sorted by UTF-8 path with members in a fixed order.
 * ParseReleaseManifest accepts only format 1, an int id and fully valid file entries, builds into
 * a local, sorts it, and replaces the caller's manifest on success only. ManifestHash is the
 * SHA-256 of the exact text, and ReadInstalledManifest pairs a parsed on-disk manifest with that
 * hash. ManifestPathKey folds ASCII case before PathCaseKey, so two paths differing only in ASCII
 * case count as duplicates.
 */
#include "release/release_manifest.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <set>

#include "common/file_util.h"
#include "common/sha256_hasher.h"
#include "common/strings.h"
#include "release/json_object.h"

namespace halvex {

namespace {

constexpr int kFormat = 1;
// The only two modes a file entry may carry; any other value fails the parse.
constexpr uint32_t kPlainMode = 0644;
constexpr uint32_t kRunnableMode = 0755;

// Each byte becomes two digits, high nibble first: byte 0x3F gives "3f".
std::string LowerHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Orders entries the same way as the delta control's path lists.
bool ByUtf8Path(const ManifestFile& a, const ManifestFile& b) {
  return WideToUtf8(a.path) < WideToUtf8(b.path);
}

}  // namespace

// Example: 64 digits with some of "A"–"F" come back lower-cased. A length of 63, or any 'g', gives
// an empty string, which callers treat as invalid.
std::string NormalizedSha256Hex(const std::string& text) {
  if (text.size() != 64)
    return std::string();
  std::string lower;
  for (char c : text) {
    if (c >= 'A' && c <= 'F')
      c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return std::string();
    lower.push_back(c);
  }
  return lower;
}

// A backslash would be a separator on Windows and part of a name on Linux.
bool IsManifestPath(const std::u16string& path) {
  // Refused: empty, a NUL, a backslash, or a path that RelativeDepth puts below zero.
  if (path.empty() || HasNul(path) || path.find(u'\\') != std::u16string::npos ||
      RelativeDepth(path) < 0)
    return false;
  size_t start = 0;
  // Splits on '/'. An empty component means a leading, trailing or doubled slash, so "/etc/x" and
  // "a//b" fail; "." and climbing components fail as well.
  while (true) {
    size_t end = path.find(u'/', start);
    std::u16string component =
        path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (component.empty() || component == u"." || IsClimbingComponent(component))
      return false;
    if (end == std::u16string::npos)
      return true;
    start = end + 1;
  }
}

std::string ManifestJson(const ReleaseManifest& manifest) {
  std::vector<ManifestFile> files = manifest.files;
  std::sort(files.begin(), files.end(), ByUtf8Path);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("format");
  writer.Int(kFormat);
  writer.Key("id");
  writer.Int(manifest.id);
  writer.Key("files");
  writer.StartArray();
  for (const ManifestFile& file : files) {
    writer.StartObject();
    std::string path = WideToUtf8(file.path);
    writer.Key("path");
    writer.String(path.c_str(), static_cast<rapidjson::SizeType>(path.size()));
    writer.Key("size");
    writer.Uint64(file.size);
    writer.Key("sha256");
    writer.String(file.sha256.c_str(), static_cast<rapidjson::SizeType>(file.sha256.size()));
    writer.Key("mode");
    // The mode is written as a decimal number: 0644 appears as 420 and 0755 as 493.
    writer.Uint(file.mode);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  // The trailing newline is part of the hashed text, so it must stay for hashes to match.
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

bool ParseReleaseManifest(const std::string& text, ReleaseManifest& manifest) {
  rapidjson::Document document;
  if (!ParseJsonObject(text, document))
    return false;
  auto format = document.FindMember("format");
  auto id = document.FindMember("id");
  auto files = document.FindMember("files");
  // The id must fit a signed 32-bit int, the same range the installed-release record accepts.
  if (format == document.MemberEnd() || !format->value.IsInt() ||
      format->value.GetInt() != kFormat || id == document.MemberEnd() || !id->value.IsInt() ||
      files == document.MemberEnd() || !files->value.IsArray())
    return false;
  ReleaseManifest parsed;
  parsed.id = id->value.GetInt();
  std::set<std::u16string> keys;
  for (const rapidjson::Value& item : files->value.GetArray()) {
    if (!item.IsObject())
      return false;
    auto path = item.FindMember("path");
    auto size = item.FindMember("size");
    auto sha256 = item.FindMember("sha256");
    auto mode = item.FindMember("mode");
    if (path == item.MemberEnd() || !path->value.IsString() || size == item.MemberEnd() ||
        !size->value.IsUint64() || sha256 == item.MemberEnd() || !sha256->value.IsString() ||
        mode == item.MemberEnd() || !mode->value.IsUint())
      return false;
    ManifestFile file;
    std::string utf8_path(path->value.GetString(), path->value.GetStringLength());
    file.path = Utf8ToWide(utf8_path);
    // A path that does not survive the trip to UTF-16 and back (bad UTF-8, a NUL) is refused
    // rather than read as another name.
    if (WideToUtf8(file.path) != utf8_path || !IsManifestPath(file.path))
      return false;
    file.size = size->value.GetUint64();
    file.sha256 = NormalizedSha256Hex(
        std::string(sha256->value.GetString(), sha256->value.GetStringLength()));
    file.mode = mode->value.GetUint();
    if (file.sha256.empty() || (file.mode != kPlainMode && file.mode != kRunnableMode))
      return false;
    // A second path with the same key, such as "Gone.txt" after "gone.txt", fails the whole
    // manifest.
    if (!keys.insert(ManifestPathKey(file.path)).second)
      return false;
    parsed.files.push_back(std::move(file));
  }
  // Sorted so the parsed manifest lists files in canonical order whatever the file's order.
  std::sort(parsed.files.begin(), parsed.files.end(), ByUtf8Path);
  manifest = std::move(parsed);
  return true;
}

// Hashes the given bytes as they are, not a re-serialized form, so any byte change in the text
// changes the hash.
std::string ManifestHash(const std::string& text) {
  Sha256Hasher hasher;
  hasher.Update(text.data(), text.size());
  return LowerHex(hasher.Finish());
}

std::u16string ReleaseManifestPathFor(const std::u16string& install_folder) {
  return install_folder + u"/" + kReleaseManifestName;
}

bool ReadInstalledManifest(const std::u16string& install_folder,
                           ReleaseManifest& manifest,
                           std::string& hash) {
  std::string text;
  // The one-byte overshoot in the read limit lets an oversized file be told apart and refused.
  if (!ReadFileToString(ReleaseManifestPathFor(install_folder), kMaxManifestBytes + 1, text) ||
      text.size() > kMaxManifestBytes || !ParseReleaseManifest(text, manifest))
    return false;
  hash = ManifestHash(text);
  return !hash.empty();
}

std::u16string ManifestPathKey(const std::u16string& path) {
  std::u16string key = path;
  // Only ASCII a–z are upper-cased here; any further folding is PathCaseKey's.
  for (char16_t& c : key)
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
  return PathCaseKey(key);
}

bool SameManifestPath(const std::u16string& a, const std::u16string& b) {
  // Unlike ManifestPathKey, this compares without the ASCII folding and also requires equal
  // lengths.
  return a.size() == b.size() && PathCaseKey(a) == PathCaseKey(b);
}

}  // namespace halvex
