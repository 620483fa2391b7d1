#pragma once

// The updater's delta path. When the descriptor offers a delta package made against the
// release the installation holds (its manifest's hash), the update downloads that instead of
// the full package, checks it before anything changes (its control file names the installed
// release, it carries the new manifest, every file it patches holds what the patch was made
// against, and it fits on the installation's volume with its backup), backs up every installed
// file it patches, replaces or removes (and what updater.bin names), extracts it with its
// patch plan under the crash-safe marker, and removes the files the new release drops, last.
// Any mismatch, a missing base file or a failed patch restores what was changed and sends the
// update to the full package in the same run, with one log line saying why. A delta without
// room ends the update instead: the full package would need more.
//
// Threads: everything here runs on the update thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/file.h"
#include "download/http_download.h"
#include "release/delta_control.h"
#include "release/release_manifest.h"
#include "release/update_descriptor.h"
#include "release/update_marker.h"
#include "zip/zip_file.h"

namespace halvex {

// The delta chosen for this installation.
struct DeltaChoice {
  DeltaPackage package;         // the descriptor's entry
  std::u16string path;          // where its file goes: beside the full package
  std::string installed_hash;   // the installed manifest's hash, which is the delta's base
  ReleaseManifest installed;    // the installed manifest
};

// Picks the descriptor's delta whose base is the installed manifest's hash (hex compared
// without regard to letter case). False, with nothing to log, when the descriptor lists no
// delta, the installation has no readable manifest, or no delta is made against it.
bool PickDelta(const UpdateDescriptor& descriptor,
               const std::u16string& install_folder,
               const std::u16string& package_path,
               DeltaChoice& choice);

// What a checked delta does to the installation.
struct DeltaWork {
  DeltaControl control;
  std::shared_ptr<zip::PatchPlan> plan;
  // The new release's manifest, which the delta carries: what the installation must hold once
  // the delta is in (checked file by file at the end).
  ReleaseManifest target;
  // Full paths of the installed files the delta patches, replaces or removes: the backup's.
  std::vector<std::u16string> touched;
};

// Reads and checks the held delta package before anything is changed: its control file
// applies to |choice|'s installed release, it carries the new release manifest (whose hash is
// the control file's target), and every file it patches is installed as a regular file (never
// reached through a link) with the SHA-256 its patch was made against. False, with |why| for
// the log, otherwise.
bool CheckDelta(const File& delta,
                const DeltaChoice& choice,
                const std::u16string& install_folder,
                DeltaWork& work,
                std::string& why);

// Removes the delta packages an earlier update left beside the package |package_path| (a
// kill between a delta's download and its end): files in its folder named as DeltaPackageName
// names them for any base. Without this a killed delta update would leave its file for good,
// in the installation folder itself when the package goes there.
void RemoveStaleDeltaPackages(const std::u16string& package_path);

// The one log line of a delta given up for the full package.
std::string DeltaFallbackLine(const std::string& why);

// The pieces of the update thread's job the delta path works with; all owned by that job.
struct DeltaJob {
  const UpdateDescriptor& release;
  const std::u16string& install_folder;
  const std::u16string& package_path;
  const std::u16string& backup_path;
  CDownloadTask& download;
  uint32_t& progress_size;  // what the download's progress is counted against
  CZipFile& zip;            // its sinks and context set by the job
  UpdateMarker& marker;
  // How much the installation's volume can still take (UpdateWorkerOptions::free_space).
  bool (*free_space)(const std::u16string& folder, uint64_t& bytes);
  ZipSink backup_sink;
  ZipSink unzip_sink;
  // A step's result for the window and its console line.
  void (*report)(void* context, int32_t kind, bool ok, const char* line);
  void* context;
};

enum class DeltaOutcome {
  kNotUsed,    // nothing reported and nothing left changed: install the full package
  kInstalled,  // the delta is installed and reported
  kEnded,      // a step's failure was reported: the update ends as after that step
};

// The whole delta path (see the top of this file).
DeltaOutcome RunDeltaUpdate(const DeltaJob& job);

}  // namespace halvex
