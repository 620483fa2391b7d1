#pragma once

// Where the running program and its scratch files live.

#include <string>
#include <vector>

namespace halvex {

// Longest module or temporary path the programs accept, in UTF-16 units without the
// terminator: the platform calls are given 260-unit buffers.
inline constexpr size_t kMaxPathUnits = 259;

// Full path of the running program's executable, or empty when the platform does not give it
// or it is longer than kMaxPathUnits (a cut-off path would name some other folder).
std::u16string GetModulePath();

// The folder that holds the running executable, without a trailing separator; empty when the
// module path is not known.
std::u16string GetModuleFolder();

// The user's temporary folder with a trailing separator, or empty when there is none that is
// safe to use or it is longer than kMaxPathUnits. On Linux: $TMPDIR when set, else
// /tmp/halvex-<uid>/, created 0700 and refused when it is a link or belongs to someone else.
std::u16string GetTempFolder();

// Whether this process runs with the administrator's rights: an elevated token on Windows
// (false where the system has no such notion), an effective user id of 0 on Linux.
bool IsElevated();

// Where the updater keeps the package it downloads, with a trailing separator; empty means
// the installation folder. Without elevation, the user's temporary folder (GetTempFolder).
// Elevated, never that folder: every unelevated program of the user may write there. Then
// on Linux root's own "/var/tmp/halvex-0/" (on the disk rather than in a /tmp that may be
// memory), created 0700 and refused when it is a link, another user's or writable by others;
// refused or elsewhere, the installation folder, which the elevation was asked for because
// the user cannot write it: whoever can write there could replace the programs anyway.
std::u16string GetPackageFolder();

}  // namespace halvex
