#pragma once

// The archive component: writes the backup archive and extracts packages and backups.
// Used by one thread at a time (the update or the rollback thread); no locking.

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

// Progress receiver: (context, percent).
using ZipSink = void (*)(void* context, int32_t percent);

class CZipFile {
 public:
  CZipFile();
  virtual ~CZipFile();

  // Writes a new archive at |archive_path| holding each listed path under its last component
  // (a folder with everything below it). Calls zip_sink after each listed path with
  // 100 * done / count. False when the archive could not be replaced, created or written
  // completely (a full disk, an entry too large to store); paths that are missing or
  // unreadable are left out.
  bool Zip(const std::vector<std::u16string>& paths, const std::u16string& archive_path);

  // Extracts every entry below |destination|, overwriting files and creating folders. Stores
  // |sink| in unzip_sink (null allowed) and calls it after entries 1, 11, 21, ... with
  // 100 * number / count. False for an unreadable archive, a bad entry (the remaining entries
  // are then not written) or an entry whose file could not be written (the others still are).
  bool Unzip(const std::u16string& archive_path, const std::u16string& destination,
             ZipSink sink);

  void* context = nullptr;
  ZipSink zip_sink = nullptr;
  ZipSink unzip_sink = nullptr;
};

}  // namespace halvex
