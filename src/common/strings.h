#pragma once

// Stateless text and path helpers shared by all three programs. Every function here is
// re-entrant: the updater calls them from its window thread and its worker threads at once.
// Text is UTF-16 (std::u16string); UTF-8 std::string appears only at the borders.

#include <string>
#include <vector>

namespace halvex {

// Everything after the last '\' or '/' (the whole path when there is none).
std::u16string GetFileNamePart(const std::u16string& path);
// Everything before the last '\' or '/', without the separator (empty when there is none).
std::u16string GetFolderPart(const std::u16string& path);

// How many folder levels below its base the relative path |path| ends ('\\' and '/' alike;
// "." and empty components stay, ".." goes back one), or -1 when it leaves the base on the
// way: an absolute path, a drive ("C:..."), or a ".." above the top. Components of dots and
// blanks with at least two dots ("...", ". .") count as "..": Windows drops trailing dots and
// blanks from a name, so they climb there too. Archive entry names and the paths an update
// records are checked with it before anything is written or removed by them.
int RelativeDepth(const std::u16string& path);

// The components of the relative path |path| ('\\' and '/' alike), in order, without the empty
// and "." ones. Climbing components stay, for the caller to judge (IsClimbingComponent).
std::vector<std::u16string> PathComponents(const std::u16string& path);

// Whether one path component climbs a level: "..", or dots and blanks with at least two dots,
// which Windows trims to "..".
bool IsClimbingComponent(const std::u16string& component);

// UTF-16 -> UTF-8. Stops at the first NUL unit; a lone surrogate becomes U+FFFD.
std::string WideToUtf8(const std::u16string& text);
// UTF-8 -> UTF-16. Stops at the first NUL byte; each ill-formed sequence becomes U+FFFD.
std::u16string Utf8ToWide(const std::string& text);

// The key under which this system's file systems compare |path|: the text itself on Linux,
// its upper-case form (the invariant locale's, as NTFS folds names) on Windows, so two paths
// with equal keys name the same file.
std::u16string PathCaseKey(const std::u16string& path);

// True when the text holds a NUL unit. Such a path or argument names nothing: the platform
// would read it only up to the NUL and so take it for another one.
bool HasNul(const std::u16string& text);

// Replaces every occurrence of |search| in |text|, resuming after the inserted text so a
// replacement is never searched again. A null or empty |search|, or a null |replacement|,
// leaves the text as it is.
void ReplaceAll(std::u16string& text, const char16_t* search, const char16_t* replacement);

// Form-style percent-encoding of bytes: letters and digits stay, space becomes '+', every other
// byte becomes %XX with upper-case digits. Independent of the process locale.
std::string UrlEncode(const std::string& bytes);

// The address with only its last component (after the last '\' or '/') percent-encoded and
// re-joined with '/'. Empty in, empty out.
std::u16string EncodeUrlFileName(const std::u16string& address);

// An address as a log may show it: without the user name and password before the host and
// without its query and fragment, where download services put their access tokens. What
// was removed shows as "…" so a reader knows there was something. Not an address in the URL
// sense (a local path): unchanged.
std::string AddressForLog(const std::string& address);

// Puts a backslash before every '"' so the text survives one more round of command-line
// splitting. Backslashes already present are not doubled.
void EscapeQuotes(std::u16string& text);

}  // namespace halvex
