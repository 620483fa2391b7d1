#pragma once

// The release keys an updater program trusts, fixed when the program is built: the cache
// variable HALVEX_RELEASE_KEYS for HalvexUpdater (see halvex_add_updater_program in this
// folder's CMakeLists.txt). Base64 Ed25519 public keys separated by ';'; empty when releases
// are not checked. Defined by the program's generated source, never by a library, so every
// copy of the program carries its own list.

namespace halvex {

extern const char kReleaseKeys[];

}  // namespace halvex
