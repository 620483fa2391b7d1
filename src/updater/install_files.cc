#include "updater/install_files.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/file.h"
#include "common/folder.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/sha256.h"
#include "common/strings.h"

namespace halvex {

namespace {

// The levels of a relative path ('/' and '\' alike), without empty and "." ones; false when a
// level climbs, so the path cannot be compared by its spelling.
bool SplitLevels(const std::u16string& relative, std::vector<std::u16string>& levels) {
  levels.clear();
  for (const std::u16string& level : PathComponents(relative)) {
    if (IsClimbingComponent(level))
      return false;
    levels.push_back(PathCaseKey(level));
  }
  return true;
}

// The first |count| of |levels|, each followed by '/'.
std::u16string JoinLevels(const std::vector<std::u16string>& levels, size_t count) {
  std::u16string joined;
  for (size_t i = 0; i < count; ++i)
    joined += levels[i] + u"/";
  return joined;
}

// Finds the folder that holds a relative path below the installation (reached without links)
// and the path's name there. The lists it walks (a package's entries, a manifest) name the
// files of one folder one after another, so the last folder is kept: a release of thousands of
// files then opens each folder once rather than every level of it once per file, which is
// what costs the time under Wine.
class FolderFinder {
 public:
  explicit FolderFinder(const std::u16string& install_folder)
      : root_(Folder::Open(install_folder)) {}

  bool IsValid() const { return root_.IsValid(); }

  bool Find(const std::u16string& relative, Folder& folder, NativePath& name) {
    std::u16string parent;
    if (!root_.IsValid() || !SplitLastComponent(relative, parent, name))
      return false;
    if (!has_last_ || parent != last_parent_) {
      last_ = OpenFolderBelow(root_, parent, false);
      last_parent_ = parent;
      has_last_ = true;
    }
    folder = last_;
    return folder.IsValid();
  }

  // A folder below may have gone: the next Find opens its folder afresh.
  void Forget() {
    has_last_ = false;
    last_ = Folder();
  }

 private:
  const Folder root_;
  bool has_last_ = false;
  std::u16string last_parent_;
  Folder last_;
};

std::string Describe(const std::u16string& install_folder, const std::u16string& relative) {
  return WideToUtf8(install_folder + u"/" + relative);
}

}  // namespace

std::vector<std::u16string> InstalledFilesAmong(const std::u16string& install_folder,
                                                const std::vector<std::u16string>& relatives) {
  std::vector<std::u16string> installed;
  FolderFinder finder(install_folder);
  for (const std::u16string& relative : relatives) {
    Folder folder;
    NativePath name;
    if (finder.Find(relative, folder, name) && folder.Inspect(name) == EntryKind::kFile)
      installed.push_back(relative);
  }
  return installed;
}

std::vector<std::u16string> DroppedFiles(const ReleaseManifest& old_manifest,
                                         const ReleaseManifest& new_manifest) {
  std::set<std::u16string> kept;
  for (const ManifestFile& file : new_manifest.files)
    kept.insert(PathCaseKey(file.path));
  std::vector<std::u16string> dropped;
  for (const ManifestFile& file : old_manifest.files) {
    // The keys compare as SameManifestPath does: by text on Linux, letter case aside on
    // Windows, where Foo.dll becoming foo.dll is the same file renamed.
    if (kept.count(PathCaseKey(file.path)) == 0)
      dropped.push_back(file.path);
  }
  return dropped;
}

std::vector<std::u16string> MergeBackupList(const std::u16string& install_folder,
                                            const std::vector<std::u16string>& listed,
                                            const std::vector<std::u16string>& derived) {
  struct Item {
    std::u16string path;
    std::vector<std::u16string> levels;
    bool comparable;
  };
  std::vector<Item> items;
  for (const std::u16string& path : listed) {
    std::u16string relative;
    Item item{path, {}, false};
    item.comparable = RelativeBelow(install_folder, path, relative) &&
                      RelativeDepth(relative) >= 0 && SplitLevels(relative, item.levels);
    items.push_back(std::move(item));
  }
  for (const std::u16string& relative : derived) {
    Item item{install_folder + kPathSeparator + relative, {}, false};
    item.comparable = SplitLevels(relative, item.levels) && !item.levels.empty();
    items.push_back(std::move(item));
  }
  // Each comparable path by its levels, each followed by '/' ("" for the whole installation),
  // with the first place it appears.
  std::map<std::u16string, size_t> first;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].comparable)
      first.emplace(JoinLevels(items[i].levels, items[i].levels.size()), i);
  }
  std::vector<std::u16string> list;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    bool covered = false;
    if (item.comparable) {
      // Below another path of the list, or the same path met earlier.
      for (size_t depth = 0; depth < item.levels.size() && !covered; ++depth)
        covered = first.count(JoinLevels(item.levels, depth)) != 0;
      covered = covered || first[JoinLevels(item.levels, item.levels.size())] != i;
    }
    if (!covered)
      list.push_back(item.path);
  }
  return list;
}

bool RemoveDroppedFiles(const std::u16string& install_folder,
                        const std::vector<std::u16string>& dropped,
                        const ReleaseManifest& keep) {
  FolderFinder finder(install_folder);
  bool ok = finder.IsValid() || dropped.empty();
  size_t removed = 0;
  // The folders that held a removed file, deepest first, and the ones the kept release needs.
  std::set<std::u16string> kept_folders;
  for (const ManifestFile& file : keep.files) {
    std::u16string folder = GetFolderPart(file.path);
    while (!folder.empty() && kept_folders.insert(PathCaseKey(folder)).second)
      folder = GetFolderPart(folder);
  }
  std::vector<std::u16string> emptied;
  for (const std::u16string& relative : dropped) {
    if (!ok)
      break;
    Folder folder;
    NativePath name;
    if (!finder.Find(relative, folder, name))
      continue;  // its folder is gone, or not ours to walk into
    if (folder.Inspect(name) != EntryKind::kFile)
      continue;
    if (!folder.Remove(name)) {
      WriteLogLine("[RemoveFiles] cannot remove " + Describe(install_folder, relative) +
                   ", error: " + DescribeSystemError(LastErrorCode()));
      ok = false;
      break;
    }
    ++removed;
    for (std::u16string parent = GetFolderPart(relative); !parent.empty();
         parent = GetFolderPart(parent)) {
      if (kept_folders.count(PathCaseKey(parent)) != 0)
        break;
      emptied.push_back(parent);
    }
  }
  if (ok) {
    std::sort(emptied.begin(), emptied.end(),
              [](const std::u16string& a, const std::u16string& b) {
                return RelativeDepth(a) > RelativeDepth(b) ||
                       (RelativeDepth(a) == RelativeDepth(b) && a < b);
              });
    emptied.erase(std::unique(emptied.begin(), emptied.end()), emptied.end());
    finder.Forget();
    for (const std::u16string& relative : emptied) {
      Folder folder;
      NativePath name;
      // A folder that holds anything else (the user's files) stays.
      if (finder.Find(relative, folder, name) && folder.Inspect(name) == EntryKind::kFolder &&
          folder.RemoveEmptyFolder(name))
        finder.Forget();
    }
  }
  WriteLogLine("[RemoveFiles] remove files the release dropped completed, removed: " +
               std::to_string(removed) + ", result: " + (ok ? "1" : "0"));
  return ok;
}

bool VerifyInstalledFiles(const std::u16string& install_folder, const ReleaseManifest& manifest) {
  FolderFinder finder(install_folder);
  size_t differing = 0;
  for (const ManifestFile& expected : manifest.files) {
    Folder folder;
    NativePath name;
    uint32_t permissions = 0;
    std::string why;
    File file;
    uint64_t size = 0;
    // Opening refuses a link, a folder and anything else that is no regular file; the mode is
    // only looked at where files carry one (one call less per file where they do not).
    if (!finder.Find(expected.path, folder, name) ||
        (kFilesCarryModes && folder.Inspect(name, &permissions) != EntryKind::kFile)) {
      why = "missing or not a file";
    } else if (!(file = folder.OpenForReading(name)).IsValid()) {
      const int error = LastErrorCode();
      why = folder.Inspect(name) == EntryKind::kFile
                ? "cannot be read, error: " + DescribeSystemError(error)
                : "missing or not a file";
    } else if (!file.GetSize(size)) {
      why = "cannot be read, error: " + DescribeSystemError(LastErrorCode());
    } else if (size != expected.size) {
      why = "size " + std::to_string(size) + ", expected " + std::to_string(expected.size);
    } else if (Sha256FileHex(file) != expected.sha256) {
      why = "content differs from the release's";
    } else if (kFilesCarryModes && ((permissions & 0100) != 0) != ((expected.mode & 0100) != 0)) {
      why = (expected.mode & 0100) != 0 ? "not executable, expected executable"
                                        : "executable, expected not";
    }
    if (why.empty())
      continue;
    // The first few are named; a release broken throughout would otherwise flood the log.
    if (++differing <= 10)
      WriteLogLine("[VerifyFiles] " + Describe(install_folder, expected.path) + ": " + why);
  }
  WriteLogLine("[VerifyFiles] verify installed files completed, files: " +
               std::to_string(manifest.files.size()) +
               (differing == 0 ? "" : ", differing: " + std::to_string(differing)) +
               ", result: " + (differing == 0 ? "1" : "0"));
  return differing == 0;
}

}  // namespace halvex
