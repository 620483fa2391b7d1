#include "zip/leftover_sweep.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/file.h"
#include "common/file_util.h"
#include "common/strings.h"
#include "zip/entry_names.h"
#include "zip/zip_extract.h"
#include "zip/zip_file.h"
#include "zip/zip_io.h"

namespace halvex {
namespace zip {
namespace internal {

namespace {

// The aside list is read back only up to this size; it holds a line per aside copy.
constexpr size_t kLongestAsideList = 1 << 20;
// The leftover walk does not follow folders deeper than this (a junction loop on Windows).
constexpr int kDeepestLeftoverWalk = 64;

// "<name><suffix>" or "<name><suffix><digits>": the part before the suffix, else empty.
template <typename String>
String StripNumberedSuffix(const String& name, const String& suffix) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9')
    --end;
  if (end <= suffix.size() || name.compare(end - suffix.size(), suffix.size(), suffix) != 0)
    return String();
  return name.substr(0, end - suffix.size());
}

// Deletes the temporary files of interrupted extractions below |folder|; false when one of
// them could not be deleted.
bool RemoveTemporaries(const NativePath& folder, const NativePath& suffix, int depth) {
  FolderLister lister;
  if (depth > kDeepestLeftoverWalk || !lister.Open(folder))
    return true;
  bool removed = true;
  NativePath name;
  FolderLister::Kind kind;
  while (lister.Next(name, kind)) {
    NativePath path = JoinNative(folder, name);
    if (kind == FolderLister::Kind::kFolder) {
      removed = RemoveTemporaries(path, suffix, depth + 1) && removed;
    } else if (kind == FolderLister::Kind::kFile && !StripNumberedSuffix(name, suffix).empty()) {
      removed = RemoveNativeFile(path) && removed;
    }
  }
  return removed;
}

}  // namespace

bool SettleAsideList(const std::u16string& folder) {
  bool clean = true;
  const std::u16string list_path = folder + u"/" + kAsideListName;
  std::string list;
  if (ReadFileToString(list_path, kLongestAsideList, list)) {
    const std::u16string aside_suffix = kAsideSuffix;
    std::string kept;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find('\n', start);
      if (end == std::string::npos)
        end = list.size();
      std::string line = list.substr(start, end - start);
      start = end + 1;
      std::u16string aside = Utf8ToWide(line);
      std::u16string original = StripNumberedSuffix(aside, aside_suffix);
      if (original.empty() || !IsContainedName(aside))
        continue;  // not a line of ours
      NativePath aside_native = Native(folder + u"/" + aside);
      NativePath original_native = Native(folder + u"/" + original);
      uint32_t error = 0;
      if (GetPathKind(aside_native, error) != PathKind::kFile)
        continue;  // already gone
      // Killed between renaming the old file aside and the new one into place: the old file
      // goes back. Otherwise the aside copy goes, unless a program still runs from it.
      bool settled = GetPathKind(original_native, error) == PathKind::kMissing
                         ? RenameNoReplace(aside_native, original_native)
                         : RemoveNativeFile(aside_native);
      if (!settled)
        kept += line + "\n";
    }
    if (kept.empty()) {
      clean = RemoveNativeFile(Native(list_path));
    } else {
      clean = false;
      const std::u16string rewritten = list_path + kTemporarySuffix;
      File file = OpenFile(rewritten, FileMode::kCreate);
      if (file.IsValid() && file.Write(kept.data(), kept.size()) == kept.size() && file.Flush() &&
          file.Close()) {
        ReplaceByRename(Native(rewritten), Native(list_path));
      }
    }
  }
  return clean;
}

}  // namespace internal

bool RemoveReplacedLeftovers(const std::u16string& folder) {
  bool clean = internal::SettleAsideList(folder);
  const NativePath marker = internal::Native(folder + u"/" + kExtractionMarkerName);
  uint32_t error = 0;
  if (!marker.empty() && GetPathKind(marker, error) != PathKind::kMissing) {
    if (!internal::RemoveTemporaries(internal::Native(folder), internal::Native(kTemporarySuffix),
                                     0) ||
        !RemoveNativeFile(marker))
      clean = false;
  }
  return clean;
}

}  // namespace zip
}  // namespace halvex
