#include "zip/zip_extract.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "zip/archive_stream.h"
#include "zip/archive_survey.h"
#include "zip/decode_pool.h"
#include "zip/entry_names.h"
#include "zip/extraction.h"
#include "zip/leftover_sweep.h"
#include "zip/zip_file.h"
#include "zip/zip_io.h"

namespace halvex {
namespace zip {
namespace internal {

namespace {

constexpr size_t kNameBufferSize = 16384;
// Stored (compressed) bytes are read from the archive and handed on in pieces of this size.
constexpr size_t kStoredPiece = 128 * 1024;
// Files written but not yet renamed into place, at most (each holds an open file meanwhile).
constexpr size_t kMaxPendingFiles = 32;
constexpr uint32_t kDosDirectory = 0x10;

// The permissions an entry's file gets on Linux: readable by all and writable by its owner
// only, whatever the entry or the umask says (an installation's files are never writable by
// others, and never set-user-id). It is executable by everyone who may read it when the Unix
// mode in its attributes lets anyone run it (our own writer records the owner's bits only),
// or, when they hold none (a tool that records only DOS attributes), when the file it
// replaces was.
uint32_t EntryPermissions(uint32_t external_attributes,
                          const Folder& folder,
                          const NativePath& name) {
  uint32_t mode = external_attributes >> 16;
  uint32_t execute = 0;
  if ((mode & 0xF000) == 0x8000) {
    execute = mode & 0111;
  } else {
    uint32_t old = 0;
    if (folder.Inspect(name, &old) == EntryKind::kFile)
      execute = old & 0111;
  }
  return kFilePermissions | (execute != 0 ? 0111 : 0);
}

}  // namespace

Extraction::Extraction(const std::u16string& destination, const ExtractOptions& options)
    : destination_(destination),
      options_(options),
      temporary_suffix_(Native(kTemporarySuffix)),
      slots_(kMaxPendingFiles, false),
      piece_(new char[kStoredPiece]) {
  if (options.parallel && std::thread::hardware_concurrency() >= 2)
    pool_ = std::make_unique<DecodePool>();
}

Extraction::~Extraction() {
  Abandon();
  if (marker_made_ && !leftovers_) {
    Folder root = root_.IsValid() ? root_ : Folder::Open(destination_);
    root.Remove(Native(kExtractionMarkerName));
  }
  // Aside copies of files that were only open are deleted now, and lines for asides that
  // never came about go; a running program's old file stays listed.
  if (!recorded_asides_.empty()) {
    aside_list_.Close();
    SettleAsideList(destination_);
  }
}

bool Extraction::Run(const File& archive_file) {
  // An archive built to expand far beyond itself is refused before anything is written.
  ArchiveSurvey survey;
  SurveyResult surveyed = SurveyArchive(archive_file, survey);
  if (surveyed == SurveyResult::kTooManyEntries || surveyed == SurveyResult::kOverlapping)
    return false;
  RemoveReplacedLeftovers(destination_);
  ScopedUnzFile archive(OpenArchive(archive_file.Duplicate(), &reader_));
  if (archive.Get() == nullptr) {
    File again = archive_file.Duplicate();
    return IsEmptyArchive(again);
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(archive.Get(), &global) != UNZ_OK)
    return false;
  count_ = global.number_entry;
  if (count_ == 0)
    return true;

  std::unique_ptr<char[]> name_buffer(new char[kNameBufferSize + 1]);
  for (uint64_t i = 0; i < count_; ++i) {
    if (i > 0 && unzGoToNextFile(archive.Get()) != UNZ_OK)
      return Stop();
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive.Get(), &info, name_buffer.get(), kNameBufferSize, nullptr,
                                0, nullptr, 0) != UNZ_OK)
      return Stop();
    size_t name_length =
        info.size_filename < kNameBufferSize ? info.size_filename : kNameBufferSize;
    std::u16string name = Utf8ToWide(std::string(name_buffer.get(), name_length));
    const PatchPlan* plan = options_.patch_plan.get();
    if (plan != nullptr && !plan->control_entry.empty() && name == plan->control_entry) {
      pending_.push_back({i, nullptr});  // the caller's to read; not part of the installation
      continue;
    }

    // A name that would put the file outside the destination is never written; it counts as
    // a file that could not be created.
    if (!IsContainedName(name)) {
      LogUnwritten(name, 0, "it would lie outside the destination");
      result_ = false;
      continue;
    }
    bool ends_in_folder = false;
    std::vector<std::u16string> parts = SplitName(name, ends_in_folder);
    std::u16string folder_path;
    Folder folder;
    bool known = false;
    const uint32_t attributes = static_cast<uint32_t>(info.external_fa);
    if ((attributes & kDosDirectory) != 0) {
      // A folder entry whose folder cannot be made (a link or a file holds a level) is passed
      // over as before: the files that go into it fail in their turn.
      EnsureFolder(parts, parts.size(), folder_path, folder, known);
      pending_.push_back({i, nullptr});
      continue;
    }
    const size_t levels = ends_in_folder || parts.empty() ? parts.size() : parts.size() - 1;
    const bool folder_made = EnsureFolder(parts, levels, folder_path, folder, known);
    if (attributes != 0 && ends_in_folder)
      continue;  // a folder entry of a tool that does not set the DOS bit
    if (ends_in_folder || parts.empty() || !folder_made) {
      // No file name, or its folder cannot be made.
      if (!folder_made)
        LogUnwritten(destination_ + u"/" + name, folder_error_);
      else
        LogUnwritten(destination_ + u"/" + name, 0, "the entry names no file");
      result_ = false;
      continue;
    }

    auto file = std::make_shared<PendingFile>();
    file->index = i;
    file->relative = JoinParts(parts);
    file->path = folder_path + u"/" + parts.back();
    file->folder = folder;
    if (!ToNativePath(parts.back(), file->target)) {
      LogUnwritten(file->path, 0, "the system cannot name it");
      result_ = false;
      continue;
    }
    if (InspectTarget(folder, file->target) == TargetKind::kRefused) {
      LogUnwritten(file->path, LastErrorCode());
      result_ = false;
      continue;
    }
    // A patch needs the installed file it was made against; one the plan does not name is as
    // unreadable as any unknown method.
    std::unique_ptr<PatchSource> patch;
    if (info.compression_method == kZstdMethod) {
      const PatchTarget* wanted = nullptr;
      if (plan != nullptr) {
        auto found = plan->patches.find(name);
        if (found != plan->patches.end())
          wanted = &found->second;
      }
      if (wanted == nullptr || wanted->size != info.uncompressed_size)
        return Stop();
      patch = std::make_unique<PatchSource>();
      patch->base = folder.OpenForReading(file->target);
      if (!patch->base.IsValid()) {
        LogUnwritten(file->path, 0, "the file its patch applies to is missing or no regular file");
        result_ = false;
        continue;
      }
      patch->base_sha256 = wanted->base_sha256;
      patch->sha256 = wanted->sha256;
    }
    // A free number for the temporary name: files pending at once never share one, even
    // when an archive names the same file twice.
    auto slot = std::find(slots_.begin(), slots_.end(), false);
    while (slot == slots_.end()) {
      if (!CommitPending(Wait::kOldest))
        return false;
      slot = std::find(slots_.begin(), slots_.end(), false);
    }
    file->slot = static_cast<size_t>(slot - slots_.begin());
    file->temporary = file->target + temporary_suffix_;
    if (file->slot > 0)
      file->temporary += Native(Utf8ToWide(std::to_string(file->slot)));
    EnsureMarker();
    const uint32_t permissions = EntryPermissions(attributes, folder, file->target);
    const bool mappable = patch != nullptr;
    file->file = CreateTemporaryFile(folder, file->temporary, permissions, mappable);
    int create_error = file->file.IsValid() ? 0 : LastErrorCode();
    if (!file->file.IsValid() && known) {
      // Someone else took the folder away meanwhile: make it again, as for a first file.
      made_folder_ = Folder();
      root_ = Folder();
      if (EnsureFolder(parts, levels, folder_path, folder, known)) {
        file->folder = folder;
        file->file = CreateTemporaryFile(folder, file->temporary, permissions, mappable);
        create_error = file->file.IsValid() ? 0 : LastErrorCode();
      } else {
        create_error = folder_error_;
      }
    }
    if (!file->file.IsValid()) {
      LogUnwritten(file->path, create_error);
      result_ = false;
      continue;
    }
    slots_[file->slot] = true;

    // Only stored and deflated data and planned patches without encryption can be read;
    // anything else is a bad entry, and the package is not extracted further. minizip checks
    // the local header against the directory (a patch's records are read here, as minizip
    // opens no zstd entry); the data itself is read past it, in large pieces.
    const bool readable = (info.compression_method == 0 || info.compression_method == Z_DEFLATED ||
                           patch != nullptr) &&
                          (info.flag & 1) == 0;
    uint64_t header = 0;
    if (!readable ||
        (patch != nullptr
             ? reader_ == nullptr ||
                   !LocateStoredData(archive.Get(), *reader_, info, header, file->stored_offset)
             : unzOpenCurrentFile2(archive.Get(), nullptr, nullptr, 1) != UNZ_OK)) {
      RemoveTemporary(*file);
      slots_[file->slot] = false;
      return Stop();
    }
    if (patch == nullptr) {
      file->stored_offset = unzGetCurrentFileZStreamPos64(archive.Get());
      unzCloseCurrentFile(archive.Get());
    }
    file->patch = std::move(patch);
    file->stored_size = info.compressed_size;
    file->deflated = info.compression_method == Z_DEFLATED;
    file->size = info.uncompressed_size;
    file->crc = static_cast<uint32_t>(info.crc);
    file->permissions = permissions;
    pending_.push_back({i, file});
    if (!(pool_ ? DecodeAhead(file) : DecodeHere(*file)))
      return Stop();  // the archive could not be read
    if (!CommitPending(Wait::kNone))
      return false;
  }
  if (!CommitPending(Wait::kAll))
    return false;
  return result_;
}

bool Extraction::IsDecoded(PendingFile& file) {
  return file.decoded_ahead && pool_ ? pool_->IsDone(file) : file.done;
}

// Reads |file|'s stored bytes and decodes them on this thread. False when the archive cannot
// be read (the file is then bad).
bool Extraction::DecodeHere(PendingFile& file) {
  decoder_.Begin(file.deflated, file.size, file.file, file.patch.get());
  uint64_t position = file.stored_offset;
  uint64_t left = file.stored_size;
  bool read_failed = false;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kStoredPiece));
    if (reader_ == nullptr || reader_->ReadAt(position, piece_.get(), want) != want) {
      read_failed = true;
      break;
    }
    position += want;
    left -= want;
    if (!decoder_.Feed(file.file, piece_.get(), want))
      break;
  }
  DataOutcome outcome = decoder_.Finish(file.file, file.crc);
  file.outcome = read_failed ? DataOutcome::kBadData : outcome;
  file.error = decoder_.write_error();
  file.done = true;
  return !read_failed;
}

// Hands |file| to the pool and feeds it its stored bytes. False when the archive cannot be
// read (the file is then bad).
bool Extraction::DecodeAhead(const std::shared_ptr<PendingFile>& file) {
  file->decoded_ahead = true;
  pool_->Submit(file);
  uint64_t position = file->stored_offset;
  uint64_t left = file->stored_size;
  bool read_failed = false;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kStoredPiece));
    if (reader_ == nullptr || reader_->ReadAt(position, piece_.get(), want) != want) {
      read_failed = true;
      break;
    }
    position += want;
    left -= want;
    if (!pool_->Feed(*file, piece_.get(), want))
      break;
  }
  pool_->EndInput(*file, read_failed);
  return !read_failed;
}

// Waits for what is being written ahead, drops it (each such file is written again in its
// turn) and ends the helper thread.
void Extraction::StopWritingAhead() {
  for (Pending& pending : pending_) {
    if (!pending.file)
      continue;
    pool_->Complete(*pending.file);
    RemoveTemporary(*pending.file);
    pending.file->redo = true;
  }
  pool_.reset();
}

// The extraction cannot go on: what came before is still put in place, then it ends.
bool Extraction::Stop() {
  CommitPending(Wait::kAll);
  return false;
}

}  // namespace internal

bool IsContainedName(const std::u16string& name) {
  return RelativeDepth(name) >= 0;
}

bool ExtractArchive(const std::u16string& archive_path,
                    const std::u16string& destination,
                    const ExtractOptions& options) {
  File archive = OpenFile(archive_path, FileMode::kRead);
  if (!archive.IsValid()) {
    RemoveReplacedLeftovers(destination);
    return false;
  }
  return ExtractArchive(archive, destination, options);
}

bool ExtractArchive(const File& archive,
                    const std::u16string& destination,
                    const ExtractOptions& options) {
  internal::Extraction extraction(destination, options);
  return extraction.Run(archive);
}

bool ExtractArchive(const std::u16string& archive_path,
                    const std::u16string& destination,
                    ZipSink sink,
                    void* context) {
  ExtractOptions options;
  options.progress = sink;
  options.context = context;
  return ExtractArchive(archive_path, destination, options);
}

}  // namespace zip
}  // namespace halvex
