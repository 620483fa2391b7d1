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

}  // namespace halvex
