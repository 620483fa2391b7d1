#pragma once

// What an entry's name stands for below the folder it is extracted to, and the platform's
// form of the paths built from it. Pure functions on the caller's thread.

#include <string>
#include <vector>

#include "common/file.h"

namespace halvex {
namespace zip {
namespace internal {

// Splits an entry name into the folder levels and file name it stands for below the
// destination: "." and empty components go, ".." takes back the level before it (the name is
// known to stay inside). |ends_in_folder| tells that the name does not end in a file name
// ("a/", "a/.", "a/b/..").
std::vector<std::u16string> SplitName(const std::u16string& name, bool& ends_in_folder);

// The parts SplitName gives, '/' between them.
std::u16string JoinParts(const std::vector<std::u16string>& parts);

// |text| in the platform's form (see ToNativePath); empty when it cannot name a file.
NativePath Native(const std::u16string& text);

}  // namespace internal
}  // namespace zip
}  // namespace halvex
