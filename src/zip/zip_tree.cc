#include "zip/zip_tree.h"

#include <deque>
#include <utility>

#include "common/log.h"
#include "common/strings.h"

namespace halvex {
namespace zip {

namespace {

// Whether an entry's result means the archive itself lacks something it was given (as
// opposed to a source that was missing or unreadable, which the backup leaves out).
bool IsArchiveFailure(uint32_t result) {
  return result == kWriteFailed || result == kWriterFailed || result == kWriterClosed ||
         result == kSeekFailed || result == kTooLarge || result == kBadName;
}

// A path of the caller's in the platform's form; empty when it names nothing.
NativePath Native(const std::u16string& path) {
  NativePath native;
  ToNativePath(path, native);
  return native;
}

// A link below the walked folder is stored as nothing: what it points to may lie anywhere and
// belong to anyone, and a restore must never bring it into the installation.
void LogSkippedLink(const Folder& folder, const NativePath& name) {
  WriteLogLine("[Backup] skipped " + EntryNameFromNative(JoinNative(folder.path(), name)) +
               ": a link, not followed");
}

// AddFolderTree's recursion unrolled into a sequence of steps, so the walk can look one step
// ahead and let the writer start on the next file early. Produces exactly the order of the
// recursive walk: a folder's entry, then its listing. Every folder is opened from its
// parent's handle, and links are never walked into or read.
class TreeWalk {
 public:
  enum class Kind { kFolder, kFile, kListFailed };
  struct Step {
    Kind kind = Kind::kFile;
    NativePath relative;
    Folder folder;    // a file's folder
    NativePath leaf;  // a file's name in it
  };

  TreeWalk(const Folder& base, const NativePath& relative) {
    if (relative.empty()) {
      to_open_ = base;
      open_next_ = true;
    } else {
      root_entry_ = true;
      parent_ = base;
      to_open_name_ = relative;
      to_open_relative_ = relative;
    }
  }

  bool Next(Step& step) {
    if (ended_)
      return false;
    if (root_entry_) {
      root_entry_ = false;
      open_next_ = true;
      step = {Kind::kFolder, to_open_relative_, Folder(), NativePath()};
      return true;
    }
    if (open_next_) {
      open_next_ = false;
      Level level;
      level.relative = std::move(to_open_relative_);
      level.folder = to_open_.IsValid() ? to_open_ : parent_.Child(to_open_name_);
      to_open_ = Folder();
      if (!level.folder.IsValid() || !level.folder.List(level.entries)) {
        ended_ = true;
        step = {Kind::kListFailed, NativePath(), Folder(), NativePath()};
        return true;
      }
      levels_.push_back(std::move(level));
    }
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.next == top.entries.size()) {
        levels_.pop_back();
        continue;
      }
      const Folder::Entry& entry = top.entries[top.next++];
      if (entry.kind == EntryKind::kLink)
        LogSkippedLink(top.folder, entry.name);
      if (entry.kind != EntryKind::kFolder && entry.kind != EntryKind::kFile)
        continue;
      NativePath child = top.relative.empty() ? entry.name : JoinNative(top.relative, entry.name);
      if (entry.kind == EntryKind::kFolder) {
        open_next_ = true;
        parent_ = top.folder;
        to_open_name_ = entry.name;
        to_open_relative_ = child;
        step = {Kind::kFolder, std::move(child), Folder(), NativePath()};
      } else {
        step = {Kind::kFile, std::move(child), top.folder, entry.name};
      }
      return true;
    }
    ended_ = true;
    return false;
  }

 private:
  struct Level {
    Folder folder;
    std::vector<Folder::Entry> entries;
    size_t next = 0;
    NativePath relative;
  };

  std::vector<Level> levels_;
  bool root_entry_ = false;
  bool open_next_ = false;
  // The folder to list next: |to_open_| itself, or the child |to_open_name_| of |parent_|.
  Folder to_open_;
  Folder parent_;
  NativePath to_open_name_;
  NativePath to_open_relative_;
  bool ended_ = false;
};

// The entry-name prefix of what lies in the folder |relative_folder| names below the root:
// its non-empty, non-"." levels, each followed by '/'.
std::string EntryPrefix(const std::u16string& relative_folder) {
  std::string prefix;
  for (const std::u16string& level : PathComponents(relative_folder))
    prefix += WideToUtf8(level) + "/";
  return prefix;
}

// Where the walk of a listed path starts: its folder and its last component (empty for the
// folder itself), and the prefix its entries' names take. Below |root| when one is open (a
// path outside it, or one that reaches its folder only through a link, is left out with a log
// line); else the path's own folder.
bool FindListedPath(const Folder& root,
                    const std::u16string& root_path,
                    const std::u16string& path,
                    Folder& base,
                    NativePath& name,
                    std::string& prefix) {
  std::u16string relative = path;
  if (!root_path.empty() &&
      (!RelativeBelow(root_path, path, relative) || RelativeDepth(relative) < 0)) {
    WriteLogLine("[Backup] skipped " + WideToUtf8(path) + ": outside the installation");
    return false;
  }
  std::u16string leaf = GetFileNamePart(relative);
  if (!leaf.empty() && !ToNativePath(leaf, name))
    return false;
  if (root_path.empty()) {
    base = Folder::Open(GetFolderPart(path));
    return base.IsValid();
  }
  prefix = EntryPrefix(GetFolderPart(relative));
  base = OpenFolderBelow(root, GetFolderPart(relative), false);
  if (!base.IsValid()) {
    WriteLogLine("[Backup] skipped " + WideToUtf8(path) +
                 ": its folder is missing or reached only through a link");
    return false;
  }
  return true;
}

}  // namespace

uint32_t AddPath(ZipWriter& writer,
                 const Folder& base,
                 const NativePath& name,
                 const std::string& prefix) {
  if (name.empty())
    return AddFolderTree(writer, base, name, prefix);
  switch (base.Inspect(name)) {
    case EntryKind::kMissing:
      return MissingPathError();
    case EntryKind::kLink:
      LogSkippedLink(base, name);
      return 0;
    case EntryKind::kFolder:
      return AddFolderTree(writer, base, name, prefix);
    case EntryKind::kFile:
    case EntryKind::kOther:  // refused when it is opened
      break;
  }
  return writer.AddFileEntry(prefix + EntryNameFromNative(name), base, name);
}

uint32_t AddFolderTree(ZipWriter& writer,
                       const Folder& base,
                       const NativePath& relative,
                       const std::string& prefix) {
  TreeWalk walk(base, relative);
  // The walk runs a few steps ahead of the entries being written, naming the files it meets
  // to the writer so their compression can start early.
  std::deque<TreeWalk::Step> ahead;
  auto look_ahead = [&] {
    TreeWalk::Step step;
    while (ahead.size() < ZipWriter::kPrefetchDepth && walk.Next(step)) {
      if (step.kind == TreeWalk::Kind::kFile)
        writer.Prefetch(prefix + EntryNameFromNative(step.relative), step.folder, step.leaf);
      ahead.push_back(std::move(step));
    }
  };
  look_ahead();
  while (!ahead.empty()) {
    TreeWalk::Step step = std::move(ahead.front());
    ahead.pop_front();
    look_ahead();
    uint32_t result = 0;
    switch (step.kind) {
      case TreeWalk::Kind::kFolder:
        result = writer.AddFolderEntry(prefix + EntryNameFromNative(step.relative));
        break;
      case TreeWalk::Kind::kFile:
        result = writer.AddFileEntry(prefix + EntryNameFromNative(step.relative), step.folder,
                                     step.leaf);
        break;
      case TreeWalk::Kind::kListFailed:
        result = kListFailed;
        break;
    }
    if (result != 0)
      return result;
  }
  return 0;
}

bool WriteArchive(const std::vector<std::u16string>& paths,
                  const std::u16string& archive_path,
                  const ZipWriterOptions& options,
                  ZipSink sink,
                  void* context,
                  const std::u16string& root_path) {
  const int64_t count = static_cast<int64_t>(paths.size());
  NativePath archive = Native(archive_path);
  if (!DeleteArchiveFile(archive))
    return false;
  ZipWriter writer(options);
  if (!writer.Create(archive))
    return false;
  const Folder root = root_path.empty() ? Folder() : Folder::Open(root_path);
  bool complete = true;
  for (int64_t i = 0; i < count; ++i) {
    const std::u16string& path = paths[static_cast<size_t>(i)];
    // A path that is missing or unreadable is simply left out of the backup; an archive that
    // refused what it was given is not a backup one can rely on.
    Folder base;
    NativePath name;
    std::string prefix;
    if (FindListedPath(root, root_path, path, base, name, prefix) &&
        IsArchiveFailure(AddPath(writer, base, name, prefix)))
      complete = false;
    if (sink)
      sink(context, static_cast<int32_t>(100 * (i + 1) / count));
  }
  // The central directory is what makes the archive readable at all: a disk that fills while
  // it is written leaves no backup.
  return writer.CloseArchive() == 0 && complete;
}

}  // namespace zip
}  // namespace halvex
