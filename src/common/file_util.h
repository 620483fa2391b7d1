#pragma once

// Small stateless file operations shared by the download, the backup, the extraction, the
// release tool and the elevator's write probe. Paths are UTF-16; '\' and '/' are both accepted
// as separators. All functions are re-entrant; failures are false or 0, never an exception or
// a message. Opening files and listing folders go through common/file.h.

#include <cstdint>
#include <string>
#include <vector>

#include "common/file.h"

namespace halvex {

// True when the path names a file that can be opened for reading right now. A folder, a file
// held exclusively by another process and a file without read permission all count as absent.
bool FileExists(const std::u16string& path);

// Creates the folder and every missing parent. True when the folder exists afterwards,
// including when it existed already.
bool CreateFolder(const std::u16string& path);

// Deletes a file; false when it does not exist or cannot be deleted.
bool RemoveFile(const std::u16string& path);

// Deletes a folder that is empty; false when it is not there, not empty or not a folder.
bool RemoveEmptyFolder(const std::u16string& path);

// Size from the directory entry, without opening the file; a folder reports 0. False (and
// |size| untouched) when there is no such entry.
bool QueryFileSize(const std::u16string& path, uint64_t& size);

// As QueryFileSize, with 0 for a missing entry.
uint64_t GetFileSizeByPath(const std::u16string& path);

struct FolderEntry {
  std::u16string name;
  bool is_folder = false;
};

// The entries of a folder (without "." and ".."), in the order the system lists them; links
// to folders count as non-folders, so nobody walks through them. False when the folder cannot
// be listed.
bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>& entries);

// Reads the file into |contents| (replacing what it held), at most |max_bytes| of it: callers
// that must not take a longer file whole read one byte more than they accept and look at the
// size. False when the file cannot be opened or read (a folder cannot be read either).
bool ReadFileToString(const std::u16string& path, size_t max_bytes, std::string& contents);

// Creates the file, or empties it when it exists, and closes it again; false when that fails.
// A link in its place is not followed.
bool CreateEmptyFile(const std::u16string& path);

}  // namespace halvex
