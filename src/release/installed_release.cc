/*
 * Keeps the installed release id in a small text file: a format line, "id: N", and "version: …".
 * WriteInstalledRelease writes a ".new" file beside the record, flushes and closes it, renames it
 * over the record, then syncs the folder. ReadInstalledRelease reads at most one byte past the
 * size limit and demands the exact header. It then parses the id line, up to its newline, as a
 * strict signed 32-bit decimal; any other text reads as no record.
 */
#include "release/installed_release.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/file.h"
#include "common/file_util.h"
#include "common/strings.h"

namespace halvex {

namespace {

// The format number lives in this line; a record saying "release 2" is not read.
constexpr char kFirstLine[] = "halvex installed release 1";
constexpr char kIdPrefix[] = "id: ";
constexpr char16_t kTemporarySuffix[] = u".new";
// A record is a few short lines; anything longer is not one.
constexpr size_t kLongestRecord = 4096;

// The whole text as a signed 32-bit decimal, or nothing.
std::optional<int32_t> ParseId(const std::string& text) {
  // 11 characters is the longest an int32 can need: "-2147483648".
  if (text.empty() || text.size() > 11)
    return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '-' is allowed only first and not alone; '+' and blanks are refused.
    bool sign = i == 0 && text[i] == '-' && text.size() > 1;
    if (!sign && (text[i] < '0' || text[i] > '9'))
      return std::nullopt;
  }
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  // strtoll sets errno when the value overflows long long. The range test then narrows to int32,
  // so 2147483648 is refused.
  if (errno != 0 || value < INT32_MIN || value > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

std::u16string InstalledReleasePathFor(const std::u16string& install_folder) {
  return install_folder + u"/" + kInstalledReleaseName;
}

bool WriteInstalledRelease(const std::u16string& install_folder, const UpdateDescriptor& release) {
  std::u16string path = InstalledReleasePathFor(install_folder);
  std::u16string temporary = path + kTemporarySuffix;
  NativePath native_temporary, native_path;
  if (!ToNativePath(temporary, native_temporary) || !ToNativePath(path, native_path))
    return false;
  // The version line is written for people; the reader stops after the id line.
  std::string text = std::string(kFirstLine) + "\n" + kIdPrefix + std::to_string(release.id) +
                     "\nversion: " + WideToUtf8(release.version) + "\n";
  File file = OpenFile(temporary, FileMode::kCreate);
  if (!file.IsValid())
    return false;
  // On the disk before its name replaces the old record's: after a power cut the name must not
  // lead to an empty file.
  bool ok = file.Write(text.data(), text.size()) == text.size() && file.Flush();
  // Close runs even when the write failed, and its result joins |ok|.
  ok = file.Close() && ok;
  if (!ok || !ReplaceByRename(native_temporary, native_path)) {
    // Removing the temporary file means a failed write leaves nothing beside the old record.
    RemoveFile(temporary);
    return false;
  }
  // Syncs the folder so the rename itself reaches the disk. Its result does not change the return
  // value, since the record is already in place.
  SyncFolder(install_folder);
  return true;
}

std::optional<int32_t> ReadInstalledRelease(const std::u16string& install_folder) {
  std::string text;
  // Reading one byte past the limit shows whether the file is too long. A 5000-byte tail thus
  // yields more than 4096 bytes and is refused.
  if (!ReadFileToString(InstalledReleasePathFor(install_folder), kLongestRecord + 1, text) ||
      text.size() > kLongestRecord)
    return std::nullopt;
  const std::string header = std::string(kFirstLine) + "\n" + kIdPrefix;
  if (text.compare(0, header.size(), header) != 0)
    return std::nullopt;
  // The id line must end in '\n'; "id: 7" cut off there reads as no record.
  size_t end = text.find('\n', header.size());
  if (end == std::string::npos)
    return std::nullopt;
  return ParseId(text.substr(header.size(), end - header.size()));
}

}  // namespace halvex
