#include "release/update_descriptor.h"

#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>

#include "common/command_line.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/rapidjson_config.h"
#include "common/strings.h"

namespace halvex {

namespace {

using Utf16 = rapidjson::UTF16<char16_t>;
using Document = rapidjson::GenericDocument<Utf16>;
using Value = rapidjson::GenericValue<Utf16>;

// Default parsing plus the iterative parser: the recursive one would overflow the stack on
// a deeply nested text, and the descriptor comes from outside.
constexpr unsigned kParseFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;

const Value* FindMember(const Value& root, const char16_t* name) {
  // FindMember walks the members in order, so a repeated name yields its first occurrence.
  auto it = root.FindMember(name);
  return it == root.MemberEnd() ? nullptr : &it->value;
}

std::u16string ReadText(const Value& root, const char16_t* name) {
  const Value* value = FindMember(root, name);
  if (value == nullptr || !value->IsString())
    return std::u16string();
  // The value may hold an escaped NUL; the text ends there.
  return std::u16string(value->GetString());
}

int32_t ReadInt32(const Value& root, const char16_t* name) {
  const Value* value = FindMember(root, name);
  if (value == nullptr)
    return 0;
  uint64_t bits;
  if (value->IsUint64())
    bits = value->GetUint64();
  else if (value->IsInt64())
    bits = static_cast<uint64_t>(value->GetInt64());
  else
    return 0;  // fractions, numbers too large for 64 bits, and every other type
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

}  // namespace

bool ParseUpdateDescriptor(const std::string& utf8_json, UpdateDescriptor& descriptor) {
  // A raw NUL is never part of JSON text, and the parser would take it for the end of input
  // and ignore whatever follows.
  if (utf8_json.find('\0') != std::string::npos)
    return false;
  // A UTF-8 byte-order mark is skipped only when it is whole. RapidJSON's own UTF-8 stream
  // skips each of its three bytes on its own, and so would read "\xEF\xBB{}" as "{}".
  size_t start = utf8_json.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  rapidjson::MemoryStream stream(utf8_json.data() + start, utf8_json.size() - start);
  Document document;
  try {
    document.ParseStream<kParseFlags, rapidjson::UTF8<>>(stream);
  } catch (const RapidJsonCheckFailed&) {
    // One of RapidJSON's own checks refused the text (common/rapidjson_config.h): a \u escape
    // naming a lone low surrogate, which is no Unicode text. A lone high one is a parse error.
    return false;
  }
  if (document.HasParseError())
    return false;

  UpdateDescriptor parsed;
  if (document.IsObject()) {
    parsed.name = ReadText(document, u"name");
    parsed.version = ReadText(document, u"version");
    parsed.description = ReadText(document, u"description");
    parsed.build = ReadText(document, u"build");
    parsed.file_url = ReadText(document, u"file_url");
    const Value* is_force = FindMember(document, u"is_force");
    parsed.is_force = is_force != nullptr && is_force->IsTrue();
    parsed.size = ReadInt32(document, u"size");
    parsed.id = ReadInt32(document, u"id");
    parsed.sha256 = ReadText(document, u"sha256");
    parsed.signature = ReadText(document, u"signature");
    parsed.deltas_signature = ReadText(document, u"deltas_signature");
    const Value* deltas = FindMember(document, u"deltas");
    if (deltas != nullptr && deltas->IsArray()) {
      for (const Value& item : deltas->GetArray()) {
        if (!item.IsObject())
          continue;
        const Value* base = FindMember(item, u"base");
        const Value* url = FindMember(item, u"file_url");
        const Value* sha256 = FindMember(item, u"sha256");
        const Value* size = FindMember(item, u"size");
        if (base == nullptr || !base->IsString() || url == nullptr || !url->IsString() ||
            sha256 == nullptr || !sha256->IsString() || size == nullptr ||
            !(size->IsUint64() || size->IsInt64()))
          continue;
        DeltaPackage delta;
        delta.base = ReadText(item, u"base");
        delta.file_url = ReadText(item, u"file_url");
        delta.sha256 = ReadText(item, u"sha256");
        delta.size = ReadInt32(item, u"size");
        parsed.deltas.push_back(std::move(delta));
      }
    }
  }
  descriptor = parsed;
  return true;
}

std::u16string BackupPathFor(const std::u16string& install_folder) {
  std::u16string path = install_folder + kPathSeparator + u"main.zip.bak";
  ReplaceAll(path, u"\\", u"/");
  return path;
}

bool ParseUpdateArguments(const std::vector<std::u16string>& args,
                          const std::u16string& module_folder,
                          const std::u16string& temp_folder,
                          UpdateRequest& request) {
  if (args.empty())
    return false;
  std::string text = WideToUtf8(args.back());
  if (text == "rollback") {
    request.rollback_mode = 1;
  } else {
    request.rollback_mode = 0;
    if (!ParseUpdateDescriptor(text, request.descriptor))
      return false;
    // Without a usable temporary folder the package goes beside the updater rather than into
    // whatever the current folder happens to be.
    std::u16string folder = temp_folder.empty() ? module_folder + kPathSeparator : temp_folder;
    ReplaceAll(folder, u"//", kPathSeparator);
    request.package_path = folder + u"main.zip";
  }
  request.backup_path = BackupPathFor(module_folder);
  return true;
}

bool ParseCommandLine(UpdateRequest& request) {
  return ParseUpdateArguments(GetProcessArguments(), GetModuleFolder(), GetPackageFolder(),
                              request);
}

namespace {

// A description is the publisher's prose: a short start of it tells which release it was.
constexpr size_t kDescriptionUnits = 40;

}  // namespace

std::string DescribeForLog(const UpdateDescriptor& descriptor) {
  std::u16string description = descriptor.description.substr(0, kDescriptionUnits);
  // A surrogate pair cut in two would turn into U+FFFD.
  if (!description.empty() && description.back() >= 0xD800 && description.back() <= 0xDBFF)
    description.pop_back();
  if (description.size() < descriptor.description.size())
    description += u"…";
  // The signature is left out: it is no secret, but it says nothing a reader needs.
  return "name: " + WideToUtf8(descriptor.name) +
         ", version: " + WideToUtf8(descriptor.version) +
         ", build: " + WideToUtf8(descriptor.build) + ", id: " + std::to_string(descriptor.id) +
         ", size: " + std::to_string(static_cast<uint32_t>(descriptor.size)) +
         ", sha256: " + WideToUtf8(descriptor.sha256) +
         ", is_force: " + (descriptor.is_force ? "true" : "false") +
         ", file_url: " + AddressForLog(WideToUtf8(descriptor.file_url)) +
         ", description: " + WideToUtf8(description);
}

}  // namespace halvex
