#pragma once

// The few facts about the target that portable code needs to name files and join paths.

namespace halvex {

#ifdef _WIN32
// Executables carry their extension on Windows; the Linux build names them without one.
inline constexpr char16_t kExeSuffix[] = u".exe";
// The separator this program inserts when it joins a folder and a name.
inline constexpr char16_t kPathSeparator[] = u"\\";
#else
inline constexpr char16_t kExeSuffix[] = u"";
inline constexpr char16_t kPathSeparator[] = u"/";
#endif

}  // namespace halvex
