#include "zip/extraction.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "common/file_util.h"
#include "common/log.h"
#include "common/strings.h"
#include "zip/entry_names.h"
#include "zip/zip_io.h"

namespace halvex {
namespace zip {
namespace internal {

namespace {

// Files an extraction names in the log as not written, at the most: a package of a million
// bad entries must not turn into a million log lines (and the time to write them).
constexpr int kMaxUnwrittenLines = 100;
// "<name>.halvex-old", "<name>.halvex-old2" ... are tried for a file renamed aside.
constexpr int kMaxAsideNames = 9;
// Pauses between tries at a file another program holds grow up to this.
constexpr std::chrono::milliseconds kLongestPause(500);
constexpr std::chrono::milliseconds kFirstPause(10);

// Whether the files |a| and |b| of |folder| are regular files with the same bytes (and, on
// Linux, the same permissions). False when either cannot be read.
bool SameFile(const Folder& folder, const NativePath& a, const NativePath& b) {
  uint32_t a_permissions = 0;
  uint32_t b_permissions = 0;
  if (folder.Inspect(a, &a_permissions) != EntryKind::kFile ||
      folder.Inspect(b, &b_permissions) != EntryKind::kFile || a_permissions != b_permissions)
    return false;
  File first = folder.OpenForReading(a);
  File second = folder.OpenForReading(b);
  if (!first.IsValid() || !second.IsValid())
    return false;
  constexpr size_t kPiece = 64 * 1024;
  std::string x(kPiece, '\0');
  std::string y(kPiece, '\0');
  while (true) {
    const int64_t n = first.Read(&x[0], kPiece);
    const int64_t m = second.Read(&y[0], kPiece);
    if (n < 0 || n != m)
      return false;
    if (n == 0)
      return true;
    if (x.compare(0, static_cast<size_t>(n), y, 0, static_cast<size_t>(n)) != 0)
      return false;
  }
}

}  // namespace

// Puts decoded files in place and reports, oldest first. kNone stops at the first file still
// being decoded, kOldest waits for one file, kAll for all of them. False when a bad entry
// ended the extraction; whatever followed it is then given up.
bool Extraction::CommitPending(Wait wait) {
  bool committed_one = false;
  while (!pending_.empty()) {
    if (!pending_.front().file) {
      Report(pending_.front().index);
      pending_.pop_front();
      continue;
    }
    std::shared_ptr<PendingFile> file = pending_.front().file;
    if (!IsDecoded(*file)) {
      if (wait == Wait::kNone || (wait == Wait::kOldest && committed_one))
        return true;
      pool_->Complete(*file);
    }
    pending_.pop_front();
    slots_[file->slot] = false;
    committed_one = true;
    switch (Commit(*file)) {
      case Committed::kDone:
        Report(file->index);
        break;
      case Committed::kFailed:
        break;
      case Committed::kStop:
        Abandon();
        return false;
    }
  }
  return true;
}

Extraction::Committed Extraction::Commit(PendingFile& file) {
  if (file.outcome == DataOutcome::kWriteFailed && file.decoded_ahead && pool_) {
    // The disk filled up while later files were being written ahead, and their temporary
    // files may have taken the room this one needed. From here on one file at a time, as if
    // nothing had been written ahead: this one again, and each later one in its turn.
    StopWritingAhead();
    file.redo = true;
  }
  if (file.redo) {
    file.redo = false;
    RemoveTemporary(file);
    file.file =
        CreateTemporaryFile(file.folder, file.temporary, file.permissions, file.patch != nullptr);
    if (!file.file.IsValid()) {
      file.error = LastErrorCode();
      file.outcome = DataOutcome::kWriteFailed;
    } else if (!DecodeHere(file)) {
      return Committed::kStop;
    }
  }
  // The installed file a patch was made against is let go before anything is renamed: on
  // Windows our own handle on it would keep the result from taking its name.
  file.patch.reset();
  switch (file.outcome) {
    case DataOutcome::kBaseDiffers:
      LogUnwritten(file.path, 0, "the installed file is not the one its patch was made against");
      RemoveTemporary(file);
      result_ = false;
      return Committed::kFailed;
    case DataOutcome::kWriteFailed:
      // A full disk: the temporary file goes, so it does not keep the space the restore will
      // need; the old file was never touched. The package stays for that restore.
      LogUnwritten(file.path, file.error);
      RemoveTemporary(file);
      result_ = false;
      return Committed::kFailed;
    case DataOutcome::kBadData:
      RemoveTemporary(file);
      return Committed::kStop;
    case DataOutcome::kOk:
      break;
  }
  if (!PutInPlace(file)) {
    LogUnwritten(file.path, file.error);
    RemoveTemporary(file);
    result_ = false;
    return Committed::kFailed;
  }
  return Committed::kDone;
}

// Renames the temporary file over the target, trying again with growing pauses while another
// program holds the target, up to the configured wait. On failure |file.error| says why.
bool Extraction::PutInPlace(PendingFile& file) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(options_.locked_file_wait_ms);
  std::chrono::milliseconds pause = kFirstPause;
  bool reported = false;
  bool compared = false;
  while (true) {
    TargetKind kind = InspectTarget(file.folder, file.target);
    if (kind == TargetKind::kRefused) {
      file.error = LastErrorCode();
      return false;
    }
    // A link at the name is no file of the installation: the new file takes its place as a
    // file created where none was.
    if ((kind == TargetKind::kMissing || kind == TargetKind::kLink) && !reported) {
      ReportCreation(file.path);
      reported = true;
    }
    File old;
    ReplaceResult replaced = ReplaceTarget(file.folder, file.temporary, file.target, kind, old);
    if (replaced == ReplaceResult::kDone) {
      if (pool_)
        pool_->CloseLater(std::move(old));
      return true;
    }
    // For a busy target that stays busy, the last refusal is the reason.
    file.error = LastErrorCode();
    if (replaced == ReplaceResult::kFailed)
      return false;
    if (kind == TargetKind::kFile && BusyTargetsMoveAside() && MoveAsideAndReplace(file))
      return true;
    // A held file that already holds exactly what goes there needs nothing: typically a
    // restore putting back a file the update never got to change (a dropped file another
    // program kept open, so that its removal failed). Waiting for it, then failing, would
    // leave the installation half restored for nothing.
    if (kind == TargetKind::kFile && !compared) {
      compared = true;
      if (SameFile(file.folder, file.target, file.temporary)) {
        WriteLogLine("[UnzipFile] " + WideToUtf8(file.path) +
                     " is held by another program and already holds these bytes: left as it is");
        RemoveTemporary(file);
        return true;
      }
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
      return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

// Renames the target aside and the temporary file into its place (Windows: a running
// program's file). The aside name is listed before it is taken, so an extraction killed
// between the two renames leaves nothing that RemoveReplacedLeftovers cannot put right.
bool Extraction::MoveAsideAndReplace(PendingFile& file) {
  for (int n = 1; n <= kMaxAsideNames; ++n) {
    std::u16string suffix = kAsideSuffix;
    if (n > 1)
      suffix += Utf8ToWide(std::to_string(n));
    const NativePath aside = file.target + Native(suffix);
    const Folder& folder = file.folder;
    // A name still held by an older aside copy (its program still runs) is passed over.
    if (!folder.Remove(aside))
      continue;
    if (!RecordAside(file.relative + suffix) || !folder.Rename(file.target, folder, aside, false))
      return false;
    if (folder.Rename(file.temporary, folder, file.target, false))
      return true;
    folder.Rename(aside, folder, file.target, false);  // the old file goes back
    return false;
  }
  return false;
}

bool Extraction::RecordAside(const std::u16string& relative) {
  if (recorded_asides_.count(relative) != 0)
    return true;
  if (!aside_list_.IsValid())
    aside_list_ = OpenFile(destination_ + u"/" + kAsideListName, FileMode::kAppend);
  if (!aside_list_.IsValid())
    return false;
  std::string line = WideToUtf8(relative) + "\n";
  if (aside_list_.Write(line.data(), line.size()) != line.size() || !aside_list_.Flush())
    return false;
  recorded_asides_.insert(relative);
  return true;
}

void Extraction::RemoveTemporary(PendingFile& file) {
  file.file.Close();
  if (!file.folder.Remove(file.temporary))
    leftovers_ = true;
}

// Gives up every pending file: nothing more is put in place.
void Extraction::Abandon() {
  for (Pending& pending : pending_) {
    if (!pending.file)
      continue;
    if (!IsDecoded(*pending.file))
      pool_->Cancel(*pending.file);
    RemoveTemporary(*pending.file);
    slots_[pending.file->slot] = false;
  }
  pending_.clear();
}

// Opens the destination, making it first when it is missing.
bool Extraction::OpenDestination() {
  if (root_.IsValid())
    return true;
  root_ = Folder::Open(destination_);
  uint64_t size = 0;
  if (!root_.IsValid() && !QueryFileSize(destination_, size)) {
    // The destination's own parents are made with it; they are not the package's.
    ReportCreation(destination_);
    CreateFolder(destination_);
    root_ = Folder::Open(destination_);
  }
  return root_.IsValid();
}

// Makes the folder that |levels| parts of a name stand for below the destination, level by
// level from the destination's handle, telling the create sink of each level before it is
// made. A level that is a link (or a junction) is never passed through, and the name fails.
// |path| and |folder| receive the folder; |known| tells that it was known to exist without a
// look.
bool Extraction::EnsureFolder(const std::vector<std::u16string>& parts,
                              size_t levels,
                              std::u16string& path,
                              Folder& folder,
                              bool& known) {
  path = destination_;
  for (size_t k = 0; k < levels; ++k)
    path += u"/" + parts[k];
  known = made_folder_.IsValid() && path == made_folder_path_;
  if (known) {
    folder = made_folder_;
    return true;
  }
  if (!OpenDestination()) {
    folder_error_ = LastErrorCode();
    return false;
  }
  folder = root_;
  std::u16string level = destination_;
  for (size_t k = 0; k < levels; ++k) {
    level += u"/" + parts[k];
    NativePath name = Native(parts[k]);
    Folder child = folder.Child(name);
    if (!child.IsValid()) {
      if (folder.Inspect(name) != EntryKind::kMissing) {
        folder_error_ = static_cast<int>(NotAFolderError());
        return false;  // a link, a file, or something we may not look at
      }
      ReportCreation(level);
      const bool made = folder.MakeChild(name);
      folder_error_ = made ? 0 : LastErrorCode();
      child = folder.Child(name);  // made here, or by someone else meanwhile
      if (!child.IsValid()) {
        if (made)
          folder_error_ = LastErrorCode();
        return false;
      }
    }
    folder = child;
  }
  made_folder_path_ = path;
  made_folder_ = folder;
  return true;
}

// Marks the destination before the first temporary file is created, so that a killed
// extraction's temporary files are found and removed later.
void Extraction::EnsureMarker() {
  if (marker_tried_)
    return;
  marker_tried_ = true;
  const std::u16string path = destination_ + u"/" + kExtractionMarkerName;
  File marker = OpenFile(path, FileMode::kCreate);
  if (marker.IsValid()) {
    marker.Flush();
    marker_made_ = marker.Close();
  }
}

void Extraction::Report(uint64_t index) {
  if (options_.progress != nullptr && index % 10 == 0)
    options_.progress(options_.context, static_cast<int32_t>(100 * (index + 1) / count_));
}

void Extraction::LogUnwritten(const std::u16string& path, int error, const char* why) {
  if (unwritten_logged_ > kMaxUnwrittenLines)
    return;
  if (unwritten_logged_++ == kMaxUnwrittenLines) {
    WriteLogLine("[UnzipFile] more files cannot be written; they are not listed");
    return;
  }
  std::string line = "[UnzipFile] cannot write " + WideToUtf8(path);
  if (why != nullptr)
    line += ": " + std::string(why);
  else if (error != 0)
    line += ", error: " + DescribeSystemError(error);
  WriteLogLine(line);
}

void Extraction::ReportCreation(const std::u16string& path) {
  if (options_.create_sink != nullptr)
    options_.create_sink(options_.context, path);
}

}  // namespace internal
}  // namespace zip
}  // namespace halvex
