#pragma once

// The backup's walk: which entries a listed path becomes, in which order, and where the walk
// of a folder tree ends. Runs on the caller's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "zip/zip_file.h"
#include "zip/zip_io.h"
#include "zip/zip_writer.h"

namespace halvex {
namespace zip {

// The result of a folder that cannot be listed (-1).
inline constexpr uint32_t kListFailed = 0xFFFFFFFF;

// Adds base/name: a file as one entry, a folder as AddFolderTree(base, name). A missing path
// gives the platform's error code (a Win32 error, errno on Linux) and adds nothing.
uint32_t AddPath(ZipWriter& writer, const NativePath& base, const NativePath& name);

// Adds the folder entry of |relative| (none when it is empty), then everything below
// base/relative: each folder's entry directly followed by its content, files and folders in
// the order the listing returns them. The first non-zero result ends the walk of the whole
// tree and is returned; kListFailed when a folder cannot be listed.
uint32_t AddFolderTree(ZipWriter& writer, const NativePath& base, const NativePath& relative);

// The whole backup: replaces |archive_path| with an archive of |paths|, calling |sink| after
// each listed path. False only when the old archive cannot be deleted or the new one created.
bool WriteArchive(const std::vector<std::u16string>& paths,
                  const std::u16string& archive_path,
                  const ZipWriterOptions& options,
                  ZipSink sink,
                  void* context);

}  // namespace zip
}  // namespace halvex
