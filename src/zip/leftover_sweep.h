#pragma once

// What extractions leave in the folders they write to: the aside copies of replaced files and
// the temporary files of a killed extraction. RemoveReplacedLeftovers (zip/zip_file.h) is the
// public sweep; an extraction also settles its own aside list when it ends. Runs on the
// caller's thread.

#include <string>

namespace halvex {
namespace zip {
namespace internal {

// Deletes the aside copies listed in |folder| that nothing runs from any more, and puts back
// those whose original name is free; the list keeps what is left. False when something is.
bool SettleAsideList(const std::u16string& folder);

}  // namespace internal
}  // namespace zip
}  // namespace halvex
