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

// Adds |name| in |base|: a file as one entry, a folder as AddFolderTree(base, name), the
// folder |base| itself when |name| is empty. A missing path gives the platform's error code (a
// Win32 error, errno on Linux) and adds nothing; a link adds nothing either (a log line says
// so), whatever it points to. Every entry's name is |prefix| (empty, or folder names each
// followed by '/') followed by its path relative to |base|.
uint32_t AddPath(ZipWriter& writer,
                 const Folder& base,
                 const NativePath& name,
                 const std::string& prefix = std::string());

// Adds the folder entry of |relative| (a name in |base|; none when it is empty, which stands
// for |base| itself), then everything below it: each folder's entry directly followed by its
// content, files and folders in the order the listing returns them. Folders are opened from
// their parent's handle and links are left out with a log line, never walked into or read.
// The first non-zero result ends the walk of the whole tree and is returned; kListFailed when
// a folder cannot be opened or listed. Entry names start with |prefix| as in AddPath.
uint32_t AddFolderTree(ZipWriter& writer,
                       const Folder& base,
                       const NativePath& relative,
                       const std::string& prefix = std::string());

// The whole backup: replaces |archive_path| with an archive of |paths|, calling |sink| after
// each listed path. With |root| every listed path must lie below that folder and is reached
// from it level by level without passing through a link (others are left out with a log
// line), and is stored at its path relative to |root| ('/' between its folders; empty and "."
// levels dropped), so a restore puts a nested file back where it was; a top-level name reads
// the same either way. Without, each path's own folder is where its walk starts and the path
// is stored under its last component. False only when the old archive cannot be deleted or
// the new one created.
bool WriteArchive(const std::vector<std::u16string>& paths,
                  const std::u16string& archive_path,
                  const ZipWriterOptions& options,
                  ZipSink sink,
                  void* context,
                  const std::u16string& root = std::u16string());

}  // namespace zip
}  // namespace halvex
