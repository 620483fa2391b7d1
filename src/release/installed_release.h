#pragma once

// The record of the release an installation holds, for the updater's refusal of downgrades.
//
// After an update whose descriptor was verified against the configured release keys, the
// updater writes "installed-release" into the installation folder, naming the release's id.
// A later signed descriptor with a lower id is refused: a release signed long ago, and
// replayed by a hostile server, stays old. The file is replaced in one step, so a reader finds
// the old record or the new one, never a torn one; a missing or unreadable record refuses
// nothing (a first signed update, or an installation that never had one).
//
// Threads: the functions are re-entrant.

#include <cstdint>
#include <optional>
#include <string>

#include "release/update_descriptor.h"

namespace halvex {

inline constexpr char16_t kInstalledReleaseName[] = u"installed-release";

// |install_folder| + "/installed-release".
std::u16string InstalledReleasePathFor(const std::u16string& install_folder);

// Records |release| as the installation's release: written under a temporary name in the same
// folder, handed to the disk, then renamed over the old record. False when that fails; the old
// record then stays as it was.
bool WriteInstalledRelease(const std::u16string& install_folder, const UpdateDescriptor& release);

// The recorded release's id; nothing when there is no record or it cannot be read as one.
std::optional<int32_t> ReadInstalledRelease(const std::u16string& install_folder);

}  // namespace halvex
