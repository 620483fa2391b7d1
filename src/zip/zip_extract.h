#pragma once

// Extraction of packages and backups through minizip. Runs on the caller's thread, with at
// most one helper thread of its own that inflates entries while the caller's thread reads the
// archive; the sinks are called on the caller's thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "common/file.h"
#include "zip/zip_file.h"

namespace halvex {
namespace zip {

// True when |name| (an entry name) stays inside the folder it is extracted to: not absolute,
// no drive letter, and no ".." that climbs above the top.
bool IsContainedName(const std::u16string& name);

struct ExtractOptions {
  ZipSink progress = nullptr;
  ZipCreateSink create_sink = nullptr;
  void* context = nullptr;
  uint32_t locked_file_wait_ms = kLockedFileWaitMs;
  bool parallel = true;
  // Patch entries and the control entry of a delta package (see CZipFile::patch_plan).
  std::shared_ptr<const PatchPlan> patch_plan;
};

// Extracts every entry of |archive_path| below |destination|; see CZipFile::Unzip.
bool ExtractArchive(const std::u16string& archive_path,
                    const std::u16string& destination,
                    const ExtractOptions& options);
// The same from an archive the caller holds open: it is read through a duplicate of that
// handle only, never opened again by name.
bool ExtractArchive(const File& archive,
                    const std::u16string& destination,
                    const ExtractOptions& options);
bool ExtractArchive(const std::u16string& archive_path,
                    const std::u16string& destination,
                    ZipSink sink,
                    void* context);

// The names extraction reserves in the folders it writes to (see CZipFile::Unzip).
inline constexpr char16_t kTemporarySuffix[] = u".halvex-new";
inline constexpr char16_t kAsideSuffix[] = u".halvex-old";
inline constexpr char16_t kExtractionMarkerName[] = u".halvex-extracting";
inline constexpr char16_t kAsideListName[] = u".halvex-replaced";

}  // namespace zip
}  // namespace halvex
