// The parts of the folder walk that are the same on every system, on top of Folder.

#include "common/folder.h"

#include "common/strings.h"

namespace halvex {

namespace {

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

}  // namespace

Folder OpenFolderBelow(const Folder& root, const std::u16string& relative, bool create) {
  Folder folder = root;
  size_t start = 0;
  while (folder.IsValid() && start <= relative.size()) {
    size_t end = start;
    while (end < relative.size() && !IsSeparator(relative[end]))
      ++end;
    std::u16string component = relative.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == u".")
      continue;
    NativePath name;
    if (IsClimbingComponent(component) || !ToNativePath(component, name))
      return Folder();
    Folder child = folder.Child(name);
    if (!child.IsValid() && create) {
      folder.MakeChild(name);
      child = folder.Child(name);  // made here or by someone else meanwhile
    }
    folder = child;
  }
  return folder;
}

bool SplitLastComponent(const std::u16string& relative, std::u16string& parent, NativePath& name) {
  size_t last = relative.find_last_of(u"/\\");
  std::u16string leaf = last == std::u16string::npos ? relative : relative.substr(last + 1);
  parent = last == std::u16string::npos ? std::u16string() : relative.substr(0, last);
  return !leaf.empty() && leaf != u"." && !IsClimbingComponent(leaf) && ToNativePath(leaf, name);
}

bool RelativeBelow(const std::u16string& folder,
                   const std::u16string& path,
                   std::u16string& relative) {
  relative.clear();
  if (path.size() <= folder.size() || !IsSeparator(path[folder.size()]))
    return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    char16_t a = folder[i], b = path[i];
    if (a != b && !(IsSeparator(a) && IsSeparator(b)))
      return false;
  }
  relative = path.substr(folder.size() + 1);
  return true;
}

}  // namespace halvex
