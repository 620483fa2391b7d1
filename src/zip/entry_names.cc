#include "zip/entry_names.h"

#include "common/strings.h"

namespace halvex {
namespace zip {
namespace internal {

namespace {

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

}  // namespace

std::vector<std::u16string> SplitName(const std::u16string& name, bool& ends_in_folder) {
  std::vector<std::u16string> parts;
  std::u16string component;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end]))
      ++end;
    component = name.substr(start, end - start);
    if (IsClimbingComponent(component)) {
      if (!parts.empty())
        parts.pop_back();
    } else if (!component.empty() && component != u".") {
      parts.push_back(component);
    }
    start = end + 1;
  }
  ends_in_folder = component.empty() || component == u"." || IsClimbingComponent(component);
  return parts;
}

std::u16string JoinParts(const std::vector<std::u16string>& parts) {
  std::u16string joined;
  for (const std::u16string& part : parts) {
    if (!joined.empty())
      joined += u'/';
    joined += part;
  }
  return joined;
}

NativePath Native(const std::u16string& text) {
  NativePath native;
  ToNativePath(text, native);
  return native;
}

}  // namespace internal
}  // namespace zip
}  // namespace halvex
