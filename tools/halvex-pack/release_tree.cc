/*
 * Builds the file list of a release folder, checks a folder's files against such a list, and
 * deletes scratch folders. BuildReleaseManifest opens the root and passes a Walk to WalkFolder,
 * which recurses depth-first, refuses any entry a package could not carry as it is, and appends
 * one ManifestFile per regular file. The Walk's key set is shared by every level, so names that
 * clash in letter case are caught anywhere in the tree. The finished list is written as manifest
 * text and parsed back, so the caller gets it in the manifest's own order.
 * CheckTreeAgainstManifest opens each listed file through its parent folder, and RemoveScratchTree
 * empties a folder bottom-up before removing it.
 */
#include "halvex-pack/release_tree.h"

#include <set>
#include <vector>

#include "common/file.h"
#include "common/folder.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "release/delta_control.h"

namespace halvex {

namespace {

// What an interrupted extraction leaves beside the files it writes: a release file with such a
// name would be taken for a leftover and swept away by the next update. Compared without
// letter case: a release packed here may be installed where case does not count.
const char16_t* const kReservedSuffixes[] = {u".halvex-new", u".halvex-old", u".halvex-extracting",
                                             u".halvex-replaced"};

// Takes the tail of the name that is as long as each suffix and compares the two by
// ManifestPathKey, so "a.HALVEX-NEW" matches. A name shorter than a suffix is not tested against
// that suffix.
bool HasReservedSuffix(const std::u16string& name) {
  for (const char16_t* suffix : kReservedSuffixes) {
    std::u16string s(suffix);
    if (name.size() >= s.size() &&
        ManifestPathKey(name.substr(name.size() - s.size())) == ManifestPathKey(s))
      return true;
  }
  return false;
}

// State shared by every level of the recursion: the manifest that receives the files, the keys of
// all paths seen so far in the whole tree (not only in one folder), and the message of the first
// failure, after which every level returns false.
struct Walk {
  ReleaseManifest* manifest;
  std::set<std::u16string> keys;
  std::string error;
};

bool WalkFolder(const Folder& folder, const std::u16string& prefix, Walk& walk) {
  std::vector<Folder::Entry> entries;
  if (!folder.List(entries)) {
    walk.error = "cannot list " + WideToUtf8(FromNativePath(folder.path()));
    return false;
  }
  for (const Folder::Entry& entry : entries) {
    const std::u16string name = FromNativePath(entry.name);
    // Manifest paths always use '/', whatever the platform: the entry "b" inside folder "a"
    // becomes "a/b".
    const std::u16string path = prefix.empty() ? name : prefix + u"/" + name;
    const std::string shown = WideToUtf8(path);
    NativePath round_trip;
    // A name that is not Unicode text cannot be written into the manifest or the archive as
    // itself; it would arrive under another name.
    if (!ToNativePath(name, round_trip) || round_trip != entry.name || !IsManifestPath(path)) {
      walk.error = shown + ": the name is not Unicode text that a package can carry";
      return false;
    }
    if (entry.kind == EntryKind::kLink) {
      walk.error = shown + " is a link: halvex-pack never packs what a link points to";
      return false;
    }
    if (entry.kind != EntryKind::kFile && entry.kind != EntryKind::kFolder) {
      walk.error = shown + " is neither a file nor a folder";
      return false;
    }
    if (HasReservedSuffix(name)) {
      walk.error = shown +
                   ": names ending in .halvex-new, .halvex-old, .halvex-extracting or "
                   ".halvex-replaced are the updater's temporary files";
      return false;
    }
    // Checked only at the root, and for any kind of entry, so a folder with that name is refused
    // too. The same name deeper in the tree is accepted.
    if (prefix.empty() && ManifestPathKey(name) == ManifestPathKey(Utf8ToWide(kDeltaControlName))) {
      walk.error = shown + ": the name of a delta package's control file";
      return false;
    }
    // Only a file is skipped; a folder with this name at the root is walked like any other. The
    // skip comes before the key is recorded, so the skipped file never takes part in the
    // case-clash check.
    if (prefix.empty() && entry.kind == EntryKind::kFile &&
        SameManifestPath(name, kReleaseManifestName))
      continue;  // replaced by the manifest made here
    // insert reports false when the key is already present: "Readme" and "README" in one folder
    // clash. Keys cover the full path, so the same name in two different folders does not clash.
    if (!walk.keys.insert(ManifestPathKey(path)).second) {
      walk.error = shown +
                   ": another name differs from it only in letter case (one file on "
                   "Windows)";
      return false;
    }
    // A folder gets a key but no manifest entry of its own, so an empty folder leaves no trace in
    // the manifest.
    if (entry.kind == EntryKind::kFolder) {
      Folder child = folder.Child(entry.name);
      if (!child.IsValid()) {
        walk.error = "cannot open the folder " + shown;
        return false;
      }
      if (!WalkFolder(child, path, walk))
        return false;
      continue;
    }
    ManifestFile file;
    file.path = path;
    uint32_t permissions = 0;
    // The result of Inspect is not checked; if it fails, permissions stays 0 and the file is
    // recorded as 0644. Only 0100, the owner's execute bit, selects 0755; group or other execute
    // bits alone do not.
    folder.Inspect(entry.name, &permissions);
    file.mode = (permissions & 0100) != 0 ? 0755 : 0644;
    File opened = folder.OpenForReading(entry.name);
    if (!opened.IsValid() || !opened.GetSize(file.size) ||
        (file.sha256 = Sha256FileHex(opened)).empty()) {
      walk.error = "cannot read " + shown;
      return false;
    }
    walk.manifest->files.push_back(std::move(file));
  }
  return true;
}

}  // namespace

// The list is built in a local manifest, so |manifest| is left unchanged on every path that
// returns false.
bool BuildReleaseManifest(const std::u16string& release_folder,
                          int32_t id,
                          ReleaseManifest& manifest,
                          std::string& error) {
  Folder root = Folder::Open(release_folder);
  if (!root.IsValid()) {
    error = "cannot read the release folder " + WideToUtf8(release_folder);
    return false;
  }
  ReleaseManifest built;
  built.id = id;
  Walk walk{&built, {}, {}};
  if (!WalkFolder(root, std::u16string(), walk)) {
    error = walk.error;
    return false;
  }
  // This also covers a tree whose only file is the skipped root manifest, and a tree that holds
  // nothing but folders.
  if (built.files.empty()) {
    error = "the release folder " + WideToUtf8(release_folder) + " holds no file";
    return false;
  }
  // The canonical order, as the manifest's text has it.
  ReleaseManifest sorted;
  // A round trip through the manifest text puts the entries into the order that
  // ParseReleaseManifest produces.
  if (!ParseReleaseManifest(ManifestJson(built), sorted)) {
    error = "the release's file list cannot be written as a manifest";
    return false;
  }
  manifest = std::move(sorted);
  return true;
}

// Plain concatenation with one '/' between the parts: root "out" and path "a/b" give "out/a/b".
std::u16string ManifestFilePath(const std::u16string& root, const std::u16string& path) {
  return root + u"/" + path;
}

bool CheckTreeAgainstManifest(const std::u16string& folder,
                              const ReleaseManifest& manifest,
                              std::string& error) {
  // An invalid root is not reported by itself. Each listed file then fails to open, so the first
  // entry is reported as missing; a manifest with no files returns true.
  Folder root = Folder::Open(folder);
  for (const ManifestFile& file : manifest.files) {
    std::u16string parent;
    NativePath leaf;
    File opened;
    if (root.IsValid() && SplitLastComponent(file.path, parent, leaf)) {
      Folder holder = OpenFolderBelow(root, parent, false);
      if (holder.IsValid())
        opened = holder.OpenForReading(leaf);
    }
    uint64_t size = 0;
    // Any failure to reach or size the file is reported as "missing", whichever step failed.
    if (!opened.IsValid() || !opened.GetSize(size)) {
      error = WideToUtf8(file.path) + " is missing from " + WideToUtf8(folder);
      return false;
    }
    // The size is compared first, so the hash is computed only for files of the listed length.
    if (size != file.size || Sha256FileHex(opened) != file.sha256) {
      error = WideToUtf8(file.path) + " in " + WideToUtf8(folder) +
              " differs from what its release manifest says";
      return false;
    }
  }
  return true;
}

// Works from the parent folder. The target is emptied through a Folder opened as a child of the
// parent, then removed by its name. A path with no folder part is taken relative to ".". Every
// failure is ignored: an entry that cannot be removed keeps its folders in place, and the final
// removal then quietly fails.
void RemoveScratchTree(const std::u16string& folder) {
  std::u16string parent_path = GetFolderPart(folder);
  Folder parent = Folder::Open(parent_path.empty() ? u"." : parent_path);
  NativePath leaf;
  if (!parent.IsValid() || !ToNativePath(GetFileNamePart(folder), leaf))
    return;
  struct Remover {
    static void Empty(const Folder& f) {
      std::vector<Folder::Entry> entries;
      f.List(entries);
      for (const Folder::Entry& e : entries) {
        // Folders are emptied recursively and then removed. Every other entry, a link included, is
        // removed by name as an entry of this folder.
        if (e.kind == EntryKind::kFolder) {
          Empty(f.Child(e.name));
          f.RemoveEmptyFolder(e.name);
        } else {
          f.Remove(e.name);
        }
      }
    }
  };
  Folder target = parent.Child(leaf);
  if (target.IsValid())
    Remover::Empty(target);
  // Drops the handle on the target before the parent removes it, so this process no longer holds
  // the folder open.
  target = Folder();
  parent.RemoveEmptyFolder(leaf);
}

}  // namespace halvex
