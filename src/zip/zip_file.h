#pragma once

// The archive component: writes the backup archive and extracts packages and backups.
// Used by one thread at a time (the update or the rollback thread); no locking. The sinks are
// called on that thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/file.h"

namespace halvex {

namespace zip {
struct ExtractOptions;

// The ZIP method number of Zstandard. In a package extracted with a patch plan, an entry of
// this method is a patch: one zstd frame made against the installed file at its own path.
inline constexpr uint16_t kZstdMethod = 93;

// What a patch entry must find and make.
struct PatchTarget {
  std::string base_sha256;  // lower-case hex SHA-256 the installed file must have before
  std::string sha256;       // lower-case hex SHA-256 of the file the patch makes
  uint64_t size = 0;        // the size of the file it makes
};

// The patches a delta package carries, by entry name (as stored: '/' between levels), and the
// entry the caller reads itself and that is not extracted (the delta's control file).
struct PatchPlan {
  std::map<std::u16string, PatchTarget> patches;
  std::u16string control_entry;
};
}  // namespace zip

// Progress receiver: (context, percent).
using ZipSink = void (*)(void* context, int32_t percent);

// Told, on the extracting thread, the path of a file or folder that extraction is about to
// create where nothing was: (context, path). Called before the thing exists, so that the
// receiver can note it durably first. A file that replaces an existing one is not reported.
using ZipCreateSink = void (*)(void* context, const std::u16string& path);

// How long extraction waits for a file that another program holds (see Unzip).
inline constexpr uint32_t kLockedFileWaitMs = 10000;

struct UnzipOptions {
  uint32_t locked_file_wait_ms = kLockedFileWaitMs;
  // Inflate on a second thread while the caller's thread reads the archive and puts files in
  // place (only when the machine has two cores or more).
  bool parallel = true;
};

class CZipFile {
 public:
  CZipFile();
  explicit CZipFile(const UnzipOptions& options);
  virtual ~CZipFile();

  // Writes a new archive at |archive_path| holding each listed path under its last component
  // (a folder with everything below it). Calls zip_sink after each listed path with
  // 100 * done / count. False only when the archive could not be replaced or created; paths
  // that are missing or unreadable are left out, and so is every link (logged, never read
  // through). On Linux the archive is readable by its owner alone.
  bool Zip(const std::vector<std::u16string>& paths, const std::u16string& archive_path);

  // Extracts every entry below |destination|, replacing files and creating folders. Stores
  // |sink| in unzip_sink (null allowed) and calls it after entries 1, 11, 21, ... with
  // 100 * number / count. False for an unreadable archive, a bad entry (the remaining entries
  // are then not written) or an entry whose file could not be written (the others still are).
  //
  // No file is ever seen half-written: each entry is written to "<name>.halvex-new" (a digit
  // may follow) in its own folder and then renamed over the old file in one step, so a failed
  // entry (full disk, corrupt data, CRC mismatch, read error) leaves the old file as it was
  // and its temporary file is removed. The new file does not inherit the old one's owner or
  // links: on Linux it is 0755 when the entry's Unix mode lets anyone run it, else 0644,
  // whatever the umask (never writable by group or others); an entry without a Unix mode keeps
  // the old file's executable bit. Folders made here are 0755. A folder, a device or a
  // read-only file where an entry's file goes is not replaced; that entry fails. A link there
  // is replaced itself (what it points to stays untouched). Nothing is ever written through a
  // link, junction or other reparse point below |destination|: each folder level is opened
  // from its parent's handle, and an entry whose folder is a link fails. |destination| itself
  // may be reached through links.
  //
  // A file another program holds (Windows: open without sharing, locked, in use; Linux: an
  // flock() on it) is tried again with growing pauses for up to locked_file_wait_ms before
  // its entry fails. On Windows a file that cannot be replaced because a running program was
  // started from it is renamed aside to "<name>.halvex-old" (a digit may follow) and the new
  // file put in its place; the aside copy is listed in ".halvex-replaced" in |destination|
  // before it is made, and is deleted by RemoveReplacedLeftovers once nothing runs from it.
  //
  // While temporary files may exist, the empty file ".halvex-extracting" marks |destination|;
  // an extraction that is killed leaves it behind. Unzip first calls RemoveReplacedLeftovers
  // on |destination|. Names ending in the suffixes above are reserved: a package must not use
  // them.
  //
  // Before anything is written, an archive with more than zip::kMaxArchiveEntries entries or
  // with entries whose stored bytes overlap (see zip/archive_survey.h) is refused whole; an
  // entry whose data expands past the size it declares is bad data.
  bool Unzip(const std::u16string& archive_path, const std::u16string& destination, ZipSink sink);
  // The same for an archive the caller holds open (a package it has verified through that
  // handle): read through a duplicate of the handle, never opened again by name.
  bool Unzip(const File& archive, const std::u16string& destination, ZipSink sink);

  void* context = nullptr;
  // When set, Zip takes only listed paths below this folder and reaches each from it without
  // passing through a link (see zip::WriteArchive); the updater sets its installation folder.
  std::u16string zip_root;
  ZipSink zip_sink = nullptr;
  ZipSink unzip_sink = nullptr;
  // Called by Unzip before each file or folder it creates where nothing was (see the type).
  ZipCreateSink create_sink = nullptr;
  // When set, Unzip applies the zstd entries it lists as patches (see zip::PatchPlan): the
  // installed file at the entry's path (a regular file reached without links; missing: the
  // entry fails) must have the base hash (else the entry fails and nothing is written), is
  // read through a read-only mapping as the frame's referenced prefix, and the result is
  // written under the temporary name like any entry, its CRC-32 and size checked, and its
  // hash checked against the plan before the rename. A zstd entry the plan does not list, or
  // any zstd entry without a plan, is a bad entry. The plan's control entry is not extracted.
  std::shared_ptr<const zip::PatchPlan> patch_plan;

 private:
  zip::ExtractOptions MakeExtractOptions() const;

  UnzipOptions options_;
};

namespace zip {

// Cleans up after extractions into |folder| (an installation folder): deletes the aside
// copies listed in its ".halvex-replaced" that nothing runs from any more (an aside whose
// original name is free again, because the extraction was killed between the two renames,
// is renamed back instead), and, only when ".halvex-extracting" says an extraction there was
// interrupted, walks the tree below |folder| and deletes the temporary files it left.
// Without either file it costs two failed opens, so the updater calls it at every start.
// True when nothing is left pending; what could not be removed yet (a running program's aside
// copy) stays listed for the next call. Runs on the caller's thread; not while an extraction
// into the same folder runs.
bool RemoveReplacedLeftovers(const std::u16string& folder);

}  // namespace zip

}  // namespace halvex
