#include "zip/leftover_sweep.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/file_util.h"
#include "common/folder.h"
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
// them could not be deleted. Links are never walked into: what they point to is not ours.
bool RemoveTemporaries(const Folder& folder, const NativePath& suffix, int depth) {
  std::vector<Folder::Entry> entries;
  if (depth > kDeepestLeftoverWalk || !folder.List(entries))
    return true;
  bool removed = true;
  for (const Folder::Entry& entry : entries) {
    if (entry.kind == EntryKind::kFolder) {
      Folder child = folder.Child(entry.name);
      if (child.IsValid())
        removed = RemoveTemporaries(child, suffix, depth + 1) && removed;
    } else if ((entry.kind == EntryKind::kFile || entry.kind == EntryKind::kLink) &&
               !StripNumberedSuffix(entry.name, suffix).empty()) {
      // A link with a temporary name goes as the link it is.
      removed = folder.Remove(entry.name) && removed;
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
    const Folder root = Folder::Open(folder);
    const NativePath list_name = Native(kAsideListName);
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
      // The aside copy's folder is reached from |folder| without passing through a link; a
      // line that leads through one names nothing of ours.
      std::u16string parent;
      NativePath aside_name;
      NativePath original_name;
      std::u16string unused;
      if (!root.IsValid() || !SplitLastComponent(aside, parent, aside_name) ||
          !SplitLastComponent(original, unused, original_name))
        continue;
      Folder aside_folder = OpenFolderBelow(root, parent, false);
      if (!aside_folder.IsValid() || aside_folder.Inspect(aside_name) != EntryKind::kFile)
        continue;  // already gone
      // Killed between renaming the old file aside and the new one into place: the old file
      // goes back. Otherwise the aside copy goes, unless a program still runs from it.
      bool settled = aside_folder.Inspect(original_name) == EntryKind::kMissing
                         ? aside_folder.Rename(aside_name, aside_folder, original_name, false)
                         : aside_folder.Remove(aside_name);
      if (!settled)
        kept += line + "\n";
    }
    if (kept.empty()) {
      clean = root.Remove(list_name);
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
  const Folder root = Folder::Open(folder);
  const NativePath marker = internal::Native(kExtractionMarkerName);
  if (root.IsValid() && root.Inspect(marker) != EntryKind::kMissing) {
    if (!internal::RemoveTemporaries(root, internal::Native(kTemporarySuffix), 0) ||
        !root.Remove(marker))
      clean = false;
  }
  return clean;
}

}  // namespace zip
}  // namespace halvex
