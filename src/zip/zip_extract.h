#pragma once

// Extraction of packages and backups through minizip. Runs on the caller's thread.

#include <string>

#include "zip/zip_file.h"

namespace halvex {
namespace zip {

// True when |name| (an entry name) stays inside the folder it is extracted to: not absolute,
// no drive letter, and no ".." that climbs above the top.
bool IsContainedName(const std::u16string& name);

// Extracts every entry of |archive_path| below |destination|; see CZipFile::Unzip.
bool ExtractArchive(const std::u16string& archive_path,
                    const std::u16string& destination,
                    ZipSink sink,
                    void* context);

}  // namespace zip
}  // namespace halvex
