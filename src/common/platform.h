#pragma once

// The few facts about the target that portable code needs to name files and join paths.

namespace halvex {

#ifdef _WIN32
// Executables carry their extension on Windows; the Linux build names them without one.
inline constexpr char16_t kExeSuffix[] = u".exe";
// The separator this program inserts when it joins a folder and a name.
inline constexpr char16_t kPathSeparator[] = u"\\";
// Whether files carry Unix permission bits, among them the executable bit a release gives the
// programs it ships. Windows runs a file by its name's extension instead.
inline constexpr bool kFilesCarryModes = false;
#else
inline constexpr char16_t kExeSuffix[] = u"";
inline constexpr char16_t kPathSeparator[] = u"/";
inline constexpr bool kFilesCarryModes = true;
#endif

}  // namespace halvex
