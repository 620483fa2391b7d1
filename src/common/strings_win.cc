// UTF-8 <-> UTF-16 through the Windows converter, always with CP_UTF8 and never the ANSI
// code page. Source length -1 makes both directions stop at the first NUL.

#include "common/strings.h"

#include <vector>

#include "common/win_util.h"

namespace halvex {

std::string WideToUtf8(const std::u16string& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, AsWide(text), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0)
    return std::string();
  std::vector<char> buffer(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, AsWide(text), -1, buffer.data(), size, nullptr,
                          nullptr) <= 0)
    return std::string();
  return std::string(buffer.data());
}

std::u16string Utf8ToWide(const std::string& text) {
  int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (count <= 0)
    return std::u16string();
  std::vector<wchar_t> buffer(static_cast<size_t>(count) + 1, L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer.data(), count) <= 0)
    return std::u16string();
  return FromWide(buffer.data());
}

std::u16string PathCaseKey(const std::u16string& path) {
  if (path.empty())
    return path;
  // LCMapStringW with the invariant locale exists on XP too, and folds letters beyond ASCII
  // as the file system does for the names people use.
  std::u16string key(path.size(), u'\0');
  int written = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, AsWide(path),
                             static_cast<int>(path.size()), reinterpret_cast<wchar_t*>(&key[0]),
                             static_cast<int>(key.size()));
  if (written != static_cast<int>(path.size()))
    return path;
  return key;
}

}  // namespace halvex
