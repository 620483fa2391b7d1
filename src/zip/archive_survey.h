#pragma once

// What an archive would expand to, read from its central directory and local headers before
// anything is written: the update checks it against the free space before it touches the
// installation, and every extraction refuses an archive built to expand far beyond its size.

#include <cstdint>

#include "common/file.h"

namespace halvex {
namespace zip {

// The most entries an archive may hold. Every entry becomes a file or folder (a cluster and a
// directory record each, even when empty), and the survey keeps 16 bytes per entry: a million
// bounds that at 16 MB of memory and some gigabytes of metadata, far above the few tens of
// thousands of files that a desktop client's installation holds, while an archive that only
// claims more (the count is a field of its end record) is refused before any walk.
inline constexpr uint64_t kMaxArchiveEntries = 1000000;

enum class SurveyResult {
  kOk,
  // Not a readable archive (or an entry's local header cannot be read): the extraction
  // judges it as it does any damaged archive.
  kUnreadable,
  kTooManyEntries,  // more than kMaxArchiveEntries
  // Two entries whose local header and stored data share bytes: the construction by which a
  // small archive expands to many times its size by reading one compressed stream again and
  // again. No archive tool writes one.
  kOverlapping,
};

struct ArchiveSurvey {
  uint64_t entries = 0;
  // The sum of the uncompressed sizes the central directory declares (saturating). The
  // extraction never writes more than an entry declares.
  uint64_t expanded_size = 0;
};

// Reads |archive| through a handle of its own (a duplicate: the caller's position is not
// used, and the caller keeps the file). |survey| is filled as far as the walk got.
SurveyResult SurveyArchive(const File& archive, ArchiveSurvey& survey);

}  // namespace zip
}  // namespace halvex
