#include "zip/zip_tree.h"

#include <deque>
#include <utility>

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

// AddFolderTree's recursion unrolled into a sequence of steps, so the walk can look one step
// ahead and let the writer start on the next file early. Produces exactly the order of the
// recursive walk: a folder's entry, then its listing.
class TreeWalk {
 public:
  enum class Kind { kFolder, kFile, kListFailed };
  struct Step {
    Kind kind = Kind::kFile;
    NativePath relative;
  };

  TreeWalk(const NativePath& base, const NativePath& relative) : base_(base) {
    if (relative.empty()) {
      open_next_ = true;
    } else {
      root_entry_ = true;
      to_open_ = relative;
    }
  }

  bool Next(Step& step) {
    if (ended_)
      return false;
    if (root_entry_) {
      root_entry_ = false;
      open_next_ = true;
      step = {Kind::kFolder, to_open_};
      return true;
    }
    if (open_next_) {
      open_next_ = false;
      Level level;
      level.relative = std::move(to_open_);
      if (!level.lister.Open(level.relative.empty() ? base_ : JoinNative(base_, level.relative))) {
        ended_ = true;
        step = {Kind::kListFailed, NativePath()};
        return true;
      }
      levels_.push_back(std::move(level));
    }
    while (!levels_.empty()) {
      Level& top = levels_.back();
      NativePath name;
      FolderLister::Kind kind;
      if (!top.lister.Next(name, kind)) {
        levels_.pop_back();
        continue;
      }
      if (kind == FolderLister::Kind::kSkip)
        continue;
      NativePath child = top.relative.empty() ? name : JoinNative(top.relative, name);
      if (kind == FolderLister::Kind::kFolder) {
        open_next_ = true;
        to_open_ = child;
        step = {Kind::kFolder, std::move(child)};
      } else {
        step = {Kind::kFile, std::move(child)};
      }
      return true;
    }
    ended_ = true;
    return false;
  }

 private:
  struct Level {
    FolderLister lister;
    NativePath relative;
  };

  NativePath base_;
  std::vector<Level> levels_;
  bool root_entry_ = false;
  bool open_next_ = false;
  NativePath to_open_;
  bool ended_ = false;
};

}  // namespace

uint32_t AddPath(ZipWriter& writer, const NativePath& base, const NativePath& name) {
  NativePath full = JoinNative(base, name);
  uint32_t error = 0;
  switch (GetPathKind(full, error)) {
    case PathKind::kMissing:
      return error;
    case PathKind::kFolder:
      return AddFolderTree(writer, base, name);
    case PathKind::kFile:
      break;
  }
  return writer.AddFileEntry(EntryNameFromNative(name), full);
}

uint32_t AddFolderTree(ZipWriter& writer, const NativePath& base, const NativePath& relative) {
  TreeWalk walk(base, relative);
  // The walk runs a few steps ahead of the entries being written, naming the files it meets
  // to the writer so their compression can start early.
  std::deque<TreeWalk::Step> ahead;
  auto look_ahead = [&] {
    TreeWalk::Step step;
    while (ahead.size() < ZipWriter::kPrefetchDepth && walk.Next(step)) {
      if (step.kind == TreeWalk::Kind::kFile)
        writer.Prefetch(EntryNameFromNative(step.relative), JoinNative(base, step.relative));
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
        result = writer.AddFolderEntry(EntryNameFromNative(step.relative));
        break;
      case TreeWalk::Kind::kFile:
        result = writer.AddFileEntry(EntryNameFromNative(step.relative),
                                     JoinNative(base, step.relative));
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
                  void* context) {
  const int64_t count = static_cast<int64_t>(paths.size());
  NativePath archive = Native(archive_path);
  if (!DeleteArchiveFile(archive))
    return false;
  ZipWriter writer(options);
  if (!writer.Create(archive))
    return false;
  bool complete = true;
  for (int64_t i = 0; i < count; ++i) {
    const std::u16string& path = paths[static_cast<size_t>(i)];
    // A path that is missing or unreadable is simply left out of the backup; an archive that
    // refused what it was given is not a backup one can rely on.
    if (IsArchiveFailure(
            AddPath(writer, Native(GetFolderPart(path)), Native(GetFileNamePart(path)))))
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
