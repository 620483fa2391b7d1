#pragma once

// Which files an archive would write below the folder it is extracted to, read from its
// central directory before anything is written: the update backs up every installed file the
// package is about to replace. Runs on the caller's thread.

#include <string>
#include <vector>

#include "common/file.h"

namespace halvex {
namespace zip {

// The files |archive|'s entries name, relative to the extraction's destination, exactly as the
// extraction resolves the names ('/' between levels, empty and "." levels dropped, ".." taking
// back the level before it), in archive order. Folder entries, entries that name no file and
// entries that would lie outside the destination are left out. Read through a duplicate of the
// handle. False when the archive cannot be read to its end; |paths| then holds the entries
// before the damage (the extraction stops there too).
bool ListArchiveFiles(const File& archive, std::vector<std::u16string>& paths);

}  // namespace zip
}  // namespace halvex
