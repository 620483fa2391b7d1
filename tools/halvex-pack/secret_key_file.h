#pragma once

// The publisher's secret signing key on disk. The file holds one line naming its kind and one
// line with the base64 seed of the Ed25519 key pair; nobody but its owner may read it.

#include <string>

#include "common/file.h"
#include "release/release_signature.h"

namespace halvex {

// Writes |secret| to a new file at |path| that only its owner can read or write (mode 0600 on
// Linux; on Windows a protected access list that grants the owner alone). An existing file is
// refused unless |replace|; then the new key goes to a fresh file beside it, which replaces the
// old one in one step, so the old file's permissions never carry over. False with |error|
// set when that fails.
bool WriteSecretKeyFile(const std::u16string& path,
                        const ReleaseSecretKey& secret,
                        bool replace,
                        std::string& error);

// Reads a file WriteSecretKeyFile wrote. False with |error| set when it is missing or is not
// one.
bool ReadSecretKeyFile(const std::u16string& path, ReleaseSecretKey& secret, std::string& error);

// The platform part: creates a new file that only the calling user can read and write; an
// invalid File when something already has the name (LastErrorCode() tells why).
File CreateOwnerOnlyFile(const std::u16string& path);

}  // namespace halvex
