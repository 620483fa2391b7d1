#include "updater/delta_update.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/file_util.h"
#include "common/folder.h"
#include "common/log.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "updater/install_files.h"
#include "updater/update_step.h"
#include "updater/update_worker.h"
#include "zip/archive_entry.h"

namespace halvex {

namespace {

constexpr char kResultLine[] = ", result: ";

// The installed file at manifest path |path|, reached from |root| without passing through a
// link; |name| and |folder| receive where it is. What lies there, as itself.
EntryKind InspectInstalled(const Folder& root,
                           const std::u16string& path,
                           Folder& folder,
                           NativePath& name) {
  std::u16string parent;
  if (!SplitLastComponent(path, parent, name))
    return EntryKind::kOther;
  folder = OpenFolderBelow(root, parent, false);
  if (!folder.IsValid())
    return EntryKind::kMissing;  // a missing level, or a link or file in its way
  return folder.Inspect(name);
}

std::u16string FolderOf(const std::u16string& path) {
  size_t at = path.find_last_of(u"/\\");
  return at == std::u16string::npos ? std::u16string() : path.substr(0, at + 1);
}

std::u16string NameOf(const std::u16string& path) {
  size_t at = path.find_last_of(u"/\\");
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

}  // namespace

bool PickDelta(const UpdateDescriptor& descriptor,
               const std::u16string& install_folder,
               const std::u16string& package_path,
               DeltaChoice& choice) {
  if (descriptor.deltas.empty())
    return false;
  ReleaseManifest installed;
  std::string hash;
  if (!ReadInstalledManifest(install_folder, installed, hash))
    return false;
  for (const DeltaPackage& delta : descriptor.deltas) {
    if (delta.file_url.empty() || NormalizedSha256Hex(WideToUtf8(delta.base)) != hash)
      continue;
    choice.package = delta;
    choice.installed_hash = hash;
    choice.installed = std::move(installed);
    choice.path = FolderOf(package_path) + DeltaPackageName(NameOf(package_path), hash);
    return true;
  }
  return false;
}

bool CheckDelta(const File& delta,
                const DeltaChoice& choice,
                const std::u16string& install_folder,
                DeltaWork& work,
                std::string& why) {
  std::string text;
  if (zip::ReadArchiveEntry(delta, kDeltaControlName, kMaxDeltaControlBytes, text) !=
          zip::EntryReadResult::kRead ||
      !ParseDeltaControl(text, work.control)) {
    why = "its control file cannot be read";
    return false;
  }
  const DeltaControl& control = work.control;
  if (control.base != choice.installed_hash) {
    why = "it applies to another release than the installed one";
    return false;
  }
  // The new manifest lands in the installation as the record of what it holds; a delta
  // without it would leave the record of the old release behind the new files.
  std::string manifest_text;
  ReleaseManifest& target = work.target;
  if (zip::ReadArchiveEntry(delta, WideToUtf8(kReleaseManifestName), kMaxManifestBytes,
                            manifest_text) != zip::EntryReadResult::kRead ||
      !ParseReleaseManifest(manifest_text, target)) {
    why = "it carries no readable release manifest";
    return false;
  }
  if (ManifestHash(manifest_text) != control.target) {
    why = "its release manifest is not the release its control file names";
    return false;
  }

  Folder root = Folder::Open(install_folder);
  if (!root.IsValid()) {
    why = "the installation folder cannot be opened";
    return false;
  }
  work.plan = std::make_shared<zip::PatchPlan>();
  work.plan->control_entry = Utf8ToWide(kDeltaControlName);
  work.touched.clear();
  std::set<std::u16string> touched_keys;
  auto touch = [&](const std::u16string& path) {
    if (touched_keys.insert(ManifestPathKey(path)).second)
      work.touched.push_back(install_folder + u"/" + path);
  };
  // Every base is checked before anything is changed: a file the user edited or deleted
  // sends the update to the full package while the installation is still untouched.
  for (const DeltaPatch& patch : control.patches) {
    Folder folder;
    NativePath name;
    File base;
    if (InspectInstalled(root, patch.path, folder, name) == EntryKind::kFile)
      base = folder.OpenForReading(name);
    if (!base.IsValid()) {
      why = "the installed " + WideToUtf8(patch.path) + " is missing or no regular file";
      return false;
    }
    if (Sha256FileHex(base) != patch.base_sha256) {
      why = "the installed " + WideToUtf8(patch.path) + " is not the file its patch was made against";
      return false;
    }
    zip::PatchTarget& planned = work.plan->patches[patch.path];
    planned.base_sha256 = patch.base_sha256;
    planned.sha256 = patch.sha256;
    planned.size = patch.size;
    touch(patch.path);
  }
  // The whole entries: every file of the new release that is new or differs from the
  // installed release's, as the delta was made. Those installed already are replaced.
  std::map<std::u16string, const ManifestFile*> installed;
  for (const ManifestFile& file : choice.installed.files)
    installed[ManifestPathKey(file.path)] = &file;
  std::vector<std::u16string> replaced = {kReleaseManifestName};
  for (const ManifestFile& file : target.files) {
    auto old = installed.find(ManifestPathKey(file.path));
    if (old == installed.end() || old->second->sha256 != file.sha256 ||
        old->second->mode != file.mode)
      replaced.push_back(file.path);
  }
  replaced.insert(replaced.end(), control.remove.begin(), control.remove.end());
  // (A link at such a path is nothing the backup would store.)
  for (const std::u16string& path : InstalledFilesAmong(install_folder, replaced))
    touch(path);
  return true;
}

void RemoveStaleDeltaPackages(const std::u16string& package_path) {
  const std::u16string folder = FolderOf(package_path);
  const std::u16string sample = DeltaPackageName(NameOf(package_path), std::string(16, '0'));
  const size_t digits = sample.find(u"-delta-") + 7;
  std::vector<FolderEntry> entries;
  if (folder.empty() || !ListFolder(folder, entries))
    return;
  for (const FolderEntry& entry : entries) {
    const std::u16string& name = entry.name;
    if (entry.is_folder || name.size() != sample.size() ||
        name.compare(0, digits, sample, 0, digits) != 0 ||
        name.compare(digits + 16, std::u16string::npos, sample, digits + 16,
                     std::u16string::npos) != 0)
      continue;
    bool hex = std::all_of(name.begin() + digits, name.begin() + digits + 16, [](char16_t c) {
      return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
    if (hex)
      RemoveFile(folder + name);
  }
}

std::string DeltaFallbackLine(const std::string& why) {
  return "[Delta] the delta package is not used, falling back to the full package: " + why;
}

DeltaOutcome RunDeltaUpdate(const DeltaJob& job) {
  DeltaChoice choice;
  if (!PickDelta(job.release, job.install_folder, job.package_path, choice))
    return DeltaOutcome::kNotUsed;
  WriteLogLine("[Delta] downloading the delta package for the installed release " +
               choice.installed_hash.substr(0, 16) + ", " +
               std::to_string(static_cast<uint32_t>(choice.package.size)) + " bytes");

  // The same download rules as the package's, with the delta's size and hash; the progress
  // bar follows the delta.
  const std::u16string full_sha256 = job.download.expected_sha256;
  const uint64_t full_size = job.download.expected_size;
  const uint32_t full_progress = job.progress_size;
  job.download.expected_sha256 = choice.package.sha256;
  job.download.expected_size = static_cast<uint32_t>(choice.package.size);
  job.progress_size = static_cast<uint32_t>(choice.package.size);
  File delta;
  const bool fetched = job.download.Fetch(choice.package.file_url, choice.path, delta);
  job.download.expected_sha256 = full_sha256;
  job.download.expected_size = full_size;
  job.progress_size = full_progress;
  if (!fetched) {
    WriteLogLine(DeltaFallbackLine("the delta package could not be downloaded"));
    return DeltaOutcome::kNotUsed;
  }
  DeltaWork work;
  std::string why;
  if (!CheckDelta(delta, choice, job.install_folder, work, why)) {
    delta.Close();  // a held file cannot be deleted on Windows
    RemoveFile(choice.path);
    WriteLogLine(DeltaFallbackLine(why));
    return DeltaOutcome::kNotUsed;
  }
  // Everything the delta patches, replaces or removes, and what updater.bin names. Always
  // written (an empty archive when nothing is installed yet): with it comes the marker, which
  // lets a restore take away what the extraction creates.
  std::vector<std::u16string> listed;
  UpdateWorker::GetBackupFiles(job.install_folder, listed);
  std::vector<std::u16string> touched;
  for (const std::u16string& path : work.touched)
    touched.push_back(path.substr(job.install_folder.size() + 1));
  // A path the list names, or one below a listed folder, is stored once.
  std::vector<std::u16string> list = MergeBackupList(job.install_folder, listed, touched);

  switch (CheckPackageFits(delta, job.install_folder, list, job.free_space)) {
    case PackageFit::kFits:
      break;
    case PackageFit::kUnsafe:
      delta.Close();
      RemoveFile(choice.path);
      WriteLogLine(DeltaFallbackLine("it cannot be extracted safely"));
      return DeltaOutcome::kNotUsed;
    case PackageFit::kNoRoom:
      // The full package writes every file the delta writes and backs up every file the
      // delta backs up, so it would not fit either: the update ends here, as one whose
      // package does not fit, without downloading it for nothing.
      delta.Close();
      RemoveFile(choice.path);
      job.report(job.context, STEP_DOWNLOAD_DONE, false,
                 "[Download] download package completed, result: ");
      return DeltaOutcome::kEnded;
  }
  job.report(job.context, STEP_DOWNLOAD_DONE, true,
             "[Download] download package completed, result: ");

  job.zip.zip_sink = job.backup_sink;
  if (!job.zip.Zip(list, job.backup_path)) {
    RemoveFile(job.backup_path);
    delta.Close();
    RemoveFile(choice.path);
    job.report(job.context, STEP_BACKUP_DONE, false, "[Backup] zip file completed, result: ");
    return DeltaOutcome::kEnded;
  }
  job.report(job.context, STEP_BACKUP_DONE, true, "[Backup] zip file completed, result: ");

  // From here until the delta is in place and the dropped files are gone, a kill leaves the
  // marker beside the backup: the next start restores the patched, replaced and removed files
  // and takes away the created ones.
  job.marker.Begin(job.install_folder, job.release);
  std::u16string destination = job.install_folder;
  ReplaceAll(destination, u"\\", u"/");
  job.zip.patch_plan = work.plan;
  bool ok = job.zip.Unzip(delta, destination, job.unzip_sink);
  job.zip.patch_plan.reset();
  delta.Close();
  if (!ok)
    why = "it could not be extracted (a patch failed or a file could not be written)";
  // Removals go last, once every new file is in place; then every file of the new release must
  // hold what its manifest says, whole entries as much as patched ones.
  if (ok && !RemoveDroppedFiles(job.install_folder, work.control.remove, work.target)) {
    ok = false;
    why = "a file the new release dropped could not be removed";
  }
  if (ok && !VerifyInstalledFiles(job.install_folder, work.target)) {
    ok = false;
    why = "the installed files differ from the new release's manifest";
  }
  RemoveFile(choice.path);
  if (ok) {
    job.marker.Finish();
    job.report(job.context, STEP_UNZIP_DONE, true,
               (std::string("[UnzipFile] unzip file completed") + kResultLine).c_str());
    return DeltaOutcome::kInstalled;
  }

  // Back to the installed release, then the full package in this same run. The restore's
  // files are the old ones coming back, not creations the marker should take away later.
  WriteLogLine(DeltaFallbackLine(why));
  std::u16string backup = job.backup_path;
  ReplaceAll(backup, u"\\", u"/");
  const ZipCreateSink create_sink = job.zip.create_sink;
  job.zip.create_sink = nullptr;
  const bool restored = job.zip.Unzip(backup, destination, nullptr);
  job.zip.create_sink = create_sink;
  if (!restored) {
    // The window restores it again and ends as after any failed extraction.
    job.report(job.context, STEP_UNZIP_DONE, false,
               (std::string("[UnzipFile] unzip file completed") + kResultLine).c_str());
    return DeltaOutcome::kEnded;
  }
  RemoveCreatedAndMarker(job.install_folder);
  return DeltaOutcome::kNotUsed;
}

}  // namespace halvex
