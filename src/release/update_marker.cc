#include "release/update_marker.h"

#include <string>

#include "common/file_util.h"
#include "common/folder.h"
#include "common/strings.h"

namespace halvex {

namespace {

constexpr char kFirstLine[] = "halvex update marker 1";
constexpr char kCreatedPrefix[] = "created: ";
// A line per file and folder an update created: far more than any release has.
constexpr size_t kLongestMarker = 64 << 20;

// A relative path that names something below the folder it is joined to: never the folder
// itself, and never anything outside it (see RelativeDepth).
bool StaysInside(const std::u16string& relative) {
  return RelativeDepth(relative) > 0;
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
  // It names what the update wrote and lies in the installation: readable by its owner alone.
  file_ = OpenFile(path_, FileMode::kCreate, kOwnerOnlyPermissions);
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
  std::u16string relative;
  if (!RelativeBelow(install_folder_, path, relative) || relative.empty())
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

namespace {

// The created paths the marker lists, relative to the installation, in the order noted.
std::vector<std::u16string> ReadCreatedRelatives(const std::u16string& install_folder) {
  std::vector<std::u16string> relatives;
  std::string text;
  if (!ReadFileToString(UpdateMarkerPathFor(install_folder), kLongestMarker, text))
    return relatives;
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
      relatives.push_back(relative);
  }
  return relatives;
}

}  // namespace

std::vector<std::u16string> ReadCreatedPaths(const std::u16string& install_folder) {
  std::vector<std::u16string> paths;
  for (const std::u16string& relative : ReadCreatedRelatives(install_folder))
    paths.push_back(install_folder + u"/" + relative);
  return paths;
}

void RemoveCreatedAndMarker(const std::u16string& install_folder) {
  std::vector<std::u16string> created = ReadCreatedRelatives(install_folder);
  const Folder root = Folder::Open(install_folder);
  // Newest first: a folder is noted before the files in it, so they go before it does. Each
  // path is reached from the installation level by level: a line that leads through a link
  // or junction names nothing of ours and is passed over, and a link at the path itself goes
  // as the link it is.
  for (auto it = created.rbegin(); it != created.rend() && root.IsValid(); ++it) {
    std::u16string parent;
    NativePath name;
    if (!SplitLastComponent(*it, parent, name))
      continue;
    Folder folder = OpenFolderBelow(root, parent, false);
    if (!folder.IsValid())
      continue;
    if (folder.Inspect(name) == EntryKind::kFolder)
      folder.RemoveEmptyFolder(name);  // a folder that holds anything stays
    else
      folder.Remove(name);
  }
  // The restored files are on the disk before the marker goes, for the same reason.
  SyncVolumeOf(install_folder);
  RemoveFile(UpdateMarkerPathFor(install_folder));
}

}  // namespace halvex
