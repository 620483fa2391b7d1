/*
 * Turns a delta plan into canonical JSON text and back, and names the delta package that sits
 * beside a full one. DeltaControlJson sorts copies of both path lists by their UTF-8 bytes and
 * writes the members in a fixed order. Writing the same plan therefore gives the same bytes
 * whatever order the caller built it in. ParseDeltaControl checks each member with the manifest's
 * own rules (IsManifestPath, NormalizedSha256Hex, ManifestPathKey), builds into a local
 * DeltaControl, and sorts it the same way. Writing a parsed plan then reproduces its canonical
 * text, and the caller's object is only replaced on success.
 */
#include "release/delta_control.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <set>

#include "common/strings.h"
#include "release/json_object.h"
#include "release/release_manifest.h"

namespace halvex {

namespace {

constexpr int kFormat = 1;
// How many leading digits of the 64-digit base hash go into a delta package's name.
constexpr size_t kNameDigits = 16;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(Writer& writer, const std::string& text) {
  writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

// UTF-8 byte order follows code point order, which UTF-16 code-unit order does not for characters
// above U+FFFF. Comparing the UTF-8 forms keeps the sort in step with the bytes the JSON holds.
bool Utf8Less(const std::u16string& a, const std::u16string& b) {
  return WideToUtf8(a) < WideToUtf8(b);
}

// A manifest path held in |value|, or false.
bool ReadPath(const rapidjson::Value& value, std::u16string& path) {
  if (!value.IsString())
    return false;
  std::string utf8(value.GetString(), value.GetStringLength());
  path = Utf8ToWide(utf8);
  // A string whose UTF-8 does not come back unchanged after UTF-16 is refused, so the path held is
  // exactly the one the file spells.
  return WideToUtf8(path) == utf8 && IsManifestPath(path);
}

bool ReadDigest(const rapidjson::Value& object, const char* name, std::string& digest) {
  auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsString())
    return false;
  // Only 64 hex digits pass, and upper case is folded, so "AB…" is stored as "ab…". Anything else
  // normalizes to empty and reads as missing.
  digest = NormalizedSha256Hex(
      std::string(member->value.GetString(), member->value.GetStringLength()));
  return !digest.empty();
}

}  // namespace

std::string DeltaControlJson(const DeltaControl& control) {
  // Copies are sorted so the caller's control keeps its own order.
  std::vector<DeltaPatch> patches = control.patches;
  std::sort(patches.begin(), patches.end(),
            [](const DeltaPatch& a, const DeltaPatch& b) { return Utf8Less(a.path, b.path); });
  std::vector<std::u16string> remove = control.remove;
  std::sort(remove.begin(), remove.end(), Utf8Less);
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("format");
  writer.Int(kFormat);
  writer.Key("base");
  WriteString(writer, control.base);
  writer.Key("target");
  WriteString(writer, control.target);
  writer.Key("patches");
  writer.StartArray();
  for (const DeltaPatch& patch : patches) {
    writer.StartObject();
    writer.Key("path");
    WriteString(writer, WideToUtf8(patch.path));
    writer.Key("base_sha256");
    WriteString(writer, patch.base_sha256);
    writer.Key("sha256");
    WriteString(writer, patch.sha256);
    writer.Key("size");
    writer.Uint64(patch.size);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("remove");
  writer.StartArray();
  for (const std::u16string& path : remove)
    WriteString(writer, WideToUtf8(path));
  writer.EndArray();
  writer.EndObject();
  // The trailing newline is part of the canonical text, so a round trip must reproduce it byte for
  // byte.
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

bool ParseDeltaControl(const std::string& text, DeltaControl& control) {
  rapidjson::Document document;
  if (!ParseJsonObject(text, document))
    return false;
  auto format = document.FindMember("format");
  auto patches = document.FindMember("patches");
  auto remove = document.FindMember("remove");
  DeltaControl parsed;
  // Base and target go through ReadDigest too, so each must be a 64-digit hex hash; format must be
  // the integer 1.
  if (format == document.MemberEnd() || !format->value.IsInt() ||
      format->value.GetInt() != kFormat || !ReadDigest(document, "base", parsed.base) ||
      !ReadDigest(document, "target", parsed.target) || patches == document.MemberEnd() ||
      !patches->value.IsArray() || remove == document.MemberEnd() || !remove->value.IsArray())
    return false;
  // A path twice, or patched and removed at once, is no plan one can follow.
  std::set<std::u16string> keys;
  for (const rapidjson::Value& item : patches->value.GetArray()) {
    DeltaPatch patch;
    if (!item.IsObject())
      return false;
    auto path = item.FindMember("path");
    auto size = item.FindMember("size");
    if (path == item.MemberEnd() || !ReadPath(path->value, patch.path) ||
        !ReadDigest(item, "base_sha256", patch.base_sha256) ||
        !ReadDigest(item, "sha256", patch.sha256) || size == item.MemberEnd() ||
        !size->value.IsUint64() || !keys.insert(ManifestPathKey(patch.path)).second)
      return false;
    // IsUint64 above has already refused negative, fractional and non-numeric sizes.
    patch.size = size->value.GetUint64();
    parsed.patches.push_back(std::move(patch));
  }
  for (const rapidjson::Value& item : remove->value.GetArray()) {
    std::u16string path;
    if (!ReadPath(item, path) || !keys.insert(ManifestPathKey(path)).second)
      return false;
    parsed.remove.push_back(std::move(path));
  }
  // Sorted here so the result matches the canonical order even when the file listed paths
  // otherwise.
  std::sort(parsed.patches.begin(), parsed.patches.end(),
            [](const DeltaPatch& a, const DeltaPatch& b) { return Utf8Less(a.path, b.path); });
  std::sort(parsed.remove.begin(), parsed.remove.end(), Utf8Less);
  // Reached only when every check passed; any earlier return leaves |control| as it was.
  control = std::move(parsed);
  return true;
}

std::u16string DeltaPackageName(const std::u16string& package_name, const std::string& base_hash) {
  // Takes the first 16 characters of |base_hash|, or all of it when it is shorter; the hash itself
  // is not checked here.
  std::u16string suffix = u"-delta-" + Utf8ToWide(base_hash.substr(0, kNameDigits));
  size_t dot = package_name.rfind(u'.');
  // The last dot marks the extension: "client.1.2.zip" splits before "zip". A dot at position 0
  // (".zip") counts as no extension, giving ".zip-delta-…".
  if (dot == std::u16string::npos || dot == 0)
    return package_name + suffix;
  return package_name.substr(0, dot) + suffix + package_name.substr(dot);
}

}  // namespace halvex
