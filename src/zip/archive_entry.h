#pragma once

// One small entry of an archive read into memory: the release manifest a package carries and
// the control file of a delta package, which the updater reads before it extracts anything.
// Runs on the caller's thread.

#include <cstddef>
#include <string>

#include "common/file.h"

namespace halvex {
namespace zip {

enum class EntryReadResult {
  kRead,
  kMissing,     // the archive is readable and has no entry of that name
  kTooLarge,    // the entry expands past |max_bytes|
  kUnreadable,  // not a readable archive, or the entry's data is damaged (CRC, method)
};

// Reads the entry named exactly |name| (as stored, '/' between components) from |archive|,
// through a duplicate of the handle (the caller's position is left alone), into |bytes|. Only
// stored and deflated entries are read; the CRC-32 is checked.
EntryReadResult ReadArchiveEntry(const File& archive,
                                 const std::string& name,
                                 size_t max_bytes,
                                 std::string& bytes);

}  // namespace zip
}  // namespace halvex
