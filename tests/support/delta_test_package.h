#pragma once

// Test-only patches of delta packages, made the way the release tool makes them: one zstd
// frame of the new file against the old one as referenced prefix, with a window that covers the
// old file and long-distance matching. Tests build whole delta packages from these with the
// crafted-archive builder (zip_test_archive.h).

#include <cstdint>
#include <string>

#include "support/zip_test_archive.h"

namespace halvex {
namespace test {

// The zstd frame that turns |old_content| into |new_content|.
std::string ZstdPatch(const std::string& old_content, const std::string& new_content);

// A patch entry (method 93) named |name| that turns |old_content| into |new_content|: the
// headers carry the new file's CRC-32 and size, the attributes a regular file with |mode|.
CraftedEntry PatchEntry(const std::string& name,
                        const std::string& old_content,
                        const std::string& new_content,
                        uint32_t mode = 0644);

// Lower-case hex SHA-256 of |bytes|.
std::string Sha256Hex(const std::string& bytes);

}  // namespace test
}  // namespace halvex
