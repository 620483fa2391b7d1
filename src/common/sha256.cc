/*
 * Hashes file contents with SHA-256. The path overload opens the file and hands it to the File
 * overload, which rewinds, feeds 64 KiB reads to a Sha256Hasher until a zero-length read, and
 * hex-encodes the digest. Any open, seek, read or hasher failure yields an empty string.
 */
#include "common/sha256.h"

#include <vector>

#include "common/file.h"
#include "common/sha256_hasher.h"

namespace halvex {

std::string DigestHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High nibble first: byte 0xA7 gives "a7".
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

std::string Sha256FileHex(const std::u16string& path) {
  File file = OpenFile(path, FileMode::kRead);
  return Sha256FileHex(file);
}

std::string Sha256FileHex(File& file) {
  if (!file.IsValid() || !file.Seek(0))
    return std::string();
  Sha256Hasher hasher;
  std::vector<unsigned char> buffer(65536);
  while (true) {
    int64_t n = file.Read(buffer.data(), buffer.size());
    if (n == 0)
      break;
    // A folder (EISDIR on Linux) or a failing disk: no digest of half a file.
    if (n < 0 || !hasher.Update(buffer.data(), static_cast<size_t>(n)))
      return std::string();
  }
  return DigestHex(hasher.Finish());
}

}  // namespace halvex
