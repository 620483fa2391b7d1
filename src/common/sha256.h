#pragma once

// SHA-256 of a file, read in pieces so a package of any size needs only a small buffer.
// Stateless and re-entrant; the updater calls it on its update thread once a download is done.
// Linux uses libcrypto (already loaded with libcurl); Windows uses the system's CNG provider.

#include <string>

#include "common/file.h"

namespace halvex {

// Lower-case hex digest (64 characters) of the file's contents; empty when the file cannot be
// opened or read to its end, or when the hash provider is unavailable. '\' and '/' are both
// accepted as separators.
std::string Sha256FileHex(const std::u16string& path);

// |digest| (the raw bytes Sha256Hasher::Finish gives) as lower-case hex; empty for empty.
std::string DigestHex(const std::string& digest);

// The same digest of an open file, read from its start through this handle (the position is
// left at the end): what a caller that keeps the file open hashes is exactly what it reads
// afterwards.
std::string Sha256FileHex(File& file);

}  // namespace halvex
