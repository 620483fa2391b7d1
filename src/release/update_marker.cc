#include "release/update_marker.h"

#include <string>

#include "common/file_util.h"
#include "common/strings.h"

namespace halvex {

namespace {

constexpr char kFirstLine[] = "halvex update marker 1";
constexpr char kCreatedPrefix[] = "created: ";
// A line per file and folder an update created: far more than any release has.
constexpr size_t kLongestMarker = 64 << 20;

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

// A relative path that names something below the folder it is joined to: never the folder
// itself, and never anything outside it (see RelativeDepth).
bool StaysInside(const std::u16string& relative) {
  return RelativeDepth(relative) > 0;
}

// |path| relative to |folder| when it lies below it ('\' and '/' alike), else empty.
std::u16string RelativeTo(const std::u16string& folder, const std::u16string& path) {
  if (path.size() <= folder.size() + 1)
    return std::u16string();
  for (size_t i = 0; i < folder.size(); ++i) {
    char16_t a = folder[i], b = path[i];
    if (a != b && !(IsSeparator(a) && IsSeparator(b)))
      return std::u16string();
  }
  if (!IsSeparator(path[folder.size()]))
    return std::u16string();
  return path.substr(folder.size() + 1);
}

bool WriteLine(File& file, const std::string& line) {
  std::string text = line + "\n";
  return file.Write(text.data(), text.size()) == text.size();
}

}  // namespace

std::u16string UpdateMarkerPathFor(const std::u16string& install_folder) {
  return install_folder + u"/" + kUpdateMarkerName;
}

bool UpdateMarker::Begin(const std::u16string& install_folder, const UpdateDescriptor& release) {
  install_folder_ = install_folder;
  path_ = UpdateMarkerPathFor(install_folder);
  file_ = OpenFile(path_, FileMode::kCreate);
  if (!file_.IsValid())
    return false;
  bool ok = WriteLine(file_, kFirstLine) &&
            WriteLine(file_, "version: " + WideToUtf8(release.version)) &&
            WriteLine(file_, "id: " + std::to_string(release.id)) && file_.Flush();
  if (!ok) {
    file_.Close();
    RemoveFile(path_);
    return false;
  }
  // The marker's name, and the backup's beside it, reach the disk too: a marker whose lines
  // survive a power cut but whose name does not would protect nothing.
  SyncFolder(install_folder);
  return true;
}

bool UpdateMarker::RecordCreated(const std::u16string& path) {
  if (!file_.IsValid())
    return false;
  std::u16string relative = RelativeTo(install_folder_, path);
  if (relative.empty())
    return false;
  return WriteLine(file_, kCreatedPrefix + WideToUtf8(relative)) && file_.Flush();
}

void UpdateMarker::Finish() {
  if (!file_.IsValid())
    return;
  file_.Close();
  // Everything the extraction wrote reaches the disk before the record that would undo it
  // goes: after a power cut the installation is then the new release, or the marker is still
  // there and the old one comes back. Without it a file renamed into place could come back
  // empty, with nothing left to restore it from.
  SyncVolumeOf(install_folder_);
  RemoveFile(path_);
}

bool HasInterruptedUpdate(const std::u16string& install_folder) {
  return FileExists(UpdateMarkerPathFor(install_folder)) &&
         FileExists(BackupPathFor(install_folder));
}

std::vector<std::u16string> ReadCreatedPaths(const std::u16string& install_folder) {
  std::vector<std::u16string> paths;
  std::string text;
  if (!ReadFileToString(UpdateMarkerPathFor(install_folder), kLongestMarker, text))
    return paths;
  const std::string prefix = kCreatedPrefix;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without its end was cut off by the interruption: its path never existed.
    if (end == std::string::npos)
      break;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::u16string relative = Utf8ToWide(line.substr(prefix.size()));
    if (StaysInside(relative))
      paths.push_back(install_folder + u"/" + relative);
  }
  return paths;
}

void RemoveCreatedAndMarker(const std::u16string& install_folder) {
  std::vector<std::u16string> created = ReadCreatedPaths(install_folder);
  // Newest first: a folder is noted before the files in it, so they go before it does.
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    if (!RemoveFile(*it))
      RemoveEmptyFolder(*it);  // a folder that holds anything stays
  }
  // The restored files are on the disk before the marker goes, for the same reason.
  SyncVolumeOf(install_folder);
  RemoveFile(UpdateMarkerPathFor(install_folder));
}

}  // namespace halvex
