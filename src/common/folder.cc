// The parts of the folder walk that are the same on every system, on top of Folder.

#include "common/folder.h"

#include "common/strings.h"

namespace halvex {

namespace {

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

}  // namespace

// The handle's owner (State) is the platform's own; what follows only shares it.
Folder::Folder() = default;
Folder::Folder(std::shared_ptr<State> state) : state_(std::move(state)) {}
Folder::~Folder() = default;
Folder::Folder(const Folder&) = default;
Folder& Folder::operator=(const Folder&) = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Folder Folder::Open(const std::u16string& path) {
  NativePath native;
  return ToNativePath(path, native) ? OpenNative(native) : Folder();
}

bool Folder::IsValid() const {
  return state_ != nullptr;
}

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
