/*
 * Path splitting, path-depth checks, in-place replacement, form-style URL encoding and log
 * redaction over UTF-16 and UTF-8 strings. The path functions treat '\' and '/' alike.
 * RelativeDepth applies the same component rules as PathComponents and IsClimbingComponent, in one
 * pass. EncodeUrlFileName combines the folder/name split with UTF-8 conversion and UrlEncode.
 */
#include "common/strings.h"

#include <cstring>

namespace halvex {

namespace {

// Position of the last '\' or '/', or npos when the path has neither.
size_t LastSeparator(const std::u16string& path) {
  return path.find_last_of(u"\\/");
}

// Counts units up to the terminating NUL, so the pointer must be non-null; ReplaceAll checks this
// before calling it.
size_t Length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0)
    ++n;
  return n;
}

}  // namespace

std::u16string GetFileNamePart(const std::u16string& path) {
  size_t pos = LastSeparator(path);
  if (pos == std::u16string::npos)
    return path;
  return path.substr(pos + 1);
}

std::u16string GetFolderPart(const std::u16string& path) {
  size_t pos = LastSeparator(path);
  if (pos == std::u16string::npos)
    return std::u16string();
  return path.substr(0, pos);
}

std::vector<std::u16string> PathComponents(const std::u16string& path) {
  std::vector<std::u16string> components;
  size_t start = 0;
  // The condition start <= size visits a trailing segment even when it is empty, and end + 1 past
  // the last one ends the loop. For example, "./a//b" skips "." and the empty piece and gives
  // {"a","b"}.
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"/\\", start);
    if (end == std::u16string::npos)
      end = path.size();
    if (end > start && !(end == start + 1 && path[start] == u'.'))
      components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

bool IsClimbingComponent(const std::u16string& component) {
  size_t dots = 0;
  for (char16_t c : component) {
    if (c == u'.')
      ++dots;
    else if (c != u' ')
      return false;
  }
  return dots >= 2;
}

int RelativeDepth(const std::u16string& path) {
  auto separator = [](char16_t c) { return c == u'/' || c == u'\\'; };
  // A leading '/' or '\' is a root or server path, so the path is refused outright.
  if (!path.empty() && separator(path[0]))
    return -1;
  // A drive letter is refused with or without a separator after the colon ("c:rel"). Only ASCII
  // letters count, so "1:x" has depth 1.
  if (path.size() >= 2 && path[1] == u':' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')))
    return -1;
  int depth = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !separator(path[end]))
      ++end;
    size_t dots = 0;
    bool only_dots_and_blanks = true;
    for (size_t i = start; i < end; ++i) {
      if (path[i] == u'.')
        ++dots;
      else if (path[i] != u' ')
        only_dots_and_blanks = false;
    }
    // A climbing component lowers the depth and may end the walk early: "a/../../b" goes 1, 0,
    // then -1 and returns before "b" is seen.
    if (only_dots_and_blanks && dots >= 2) {
      if (--depth < 0)
        return -1;
    } else if (end > start && !(end == start + 1 && path[start] == u'.')) {
      ++depth;
    }
    start = end + 1;
  }
  return depth;
}

bool HasNul(const std::u16string& text) {
  return text.find(u'\0') != std::u16string::npos;
}

void ReplaceAll(std::u16string& text, const char16_t* search, const char16_t* replacement) {
  if (search == nullptr || replacement == nullptr)
    return;
  size_t search_length = Length(search);
  // An empty search text would match everywhere and never advance.
  if (search_length == 0)
    return;
  size_t replacement_length = Length(replacement);
  size_t pos = 0;
  while ((pos = text.find(search, pos, search_length)) != std::u16string::npos) {
    text.replace(pos, search_length, replacement, replacement_length);
    // Resumes past the inserted text: "aaa" with a -> aa gives six a's instead of looping forever.
    pos += replacement_length;
  }
}

std::string UrlEncode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum) {
      result.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      result.push_back('+');
    } else {
      result.push_back('%');
      result.push_back(kHex[c >> 4]);
      result.push_back(kHex[c & 0x0F]);
    }
  }
  return result;
}

std::u16string EncodeUrlFileName(const std::u16string& address) {
  if (address.empty())
    return std::u16string();
  std::u16string folder = GetFolderPart(address);
  std::u16string name = GetFileNamePart(address);
  // With no folder the result still starts with '/': "file.zip" becomes "/file%2Ezip".
  return folder + u"/" + Utf8ToWide(UrlEncode(WideToUtf8(name)));
}

std::string AddressForLog(const std::string& address) {
  size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos)
    return address;
  size_t authority = scheme_end + 3;
  size_t authority_end = address.find_first_of("/?#", authority);
  if (authority_end == std::string::npos)
    authority_end = address.size();
  std::string out = address.substr(0, authority);
  // The last '@' ends the user information: a password may itself hold an '@'.
  size_t at = address.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at != std::string::npos && at >= authority) {
    out += "\u2026@";
    authority = at + 1;
  }
  // Any query or fragment is cut after its first character, and the ellipsis marks what was
  // dropped.
  size_t rest_end = address.find_first_of("?#", authority_end);
  out += address.substr(authority, (rest_end == std::string::npos ? address.size() : rest_end) -
                                       authority);
  if (rest_end != std::string::npos)
    out += address[rest_end] == '?' ? "?\u2026" : "#\u2026";
  return out;
}

void EscapeQuotes(std::u16string& text) {
  size_t pos = 0;
  while ((pos = text.find(u'"', pos)) != std::u16string::npos) {
    text.insert(pos, 1, u'\\');
    // Steps past both the inserted backslash and the quote, so the same quote is not found again.
    pos += 2;
  }
}

}  // namespace halvex
