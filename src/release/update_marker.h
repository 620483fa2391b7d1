#pragma once

// The record on disk of an extraction over the installation that has not finished.
//
// Before the first entry of a package is extracted, the update thread writes "update.pending"
// beside the backup archive, naming the release, and then, before each file or folder that
// the extraction creates where nothing was, that path; every line reaches the disk before the
// thing it announces exists. A successful extraction removes the marker. A process that dies
// in between (a crash, a kill, a power cut) leaves marker and backup together: the next start
// of the updater or the launcher sees HasInterruptedUpdate and restores the backup first; the
// restore removes what the marker lists and then the marker. A restore that is itself killed
// is simply run again, as the marker stays until it has finished.
//
// Threads: the marker object is used by the worker thread that writes it; the free functions
// are re-entrant.

#include <string>
#include <vector>

#include "common/file.h"
#include "release/update_descriptor.h"

namespace halvex {

inline constexpr char16_t kUpdateMarkerName[] = u"update.pending";

// |install_folder| + "/update.pending".
std::u16string UpdateMarkerPathFor(const std::u16string& install_folder);

class UpdateMarker {
 public:
  // Writes a new marker for |release| (replacing a stale one) and flushes it. False when it
  // cannot be written; the extraction then runs without the safety net, as before there was
  // one.
  bool Begin(const std::u16string& install_folder, const UpdateDescriptor& release);
  // Notes a path inside the installation that is about to be created, and flushes the note.
  bool RecordCreated(const std::u16string& path);
  // The extraction has finished: what it wrote is handed to the disk, then the marker goes.
  void Finish();

 private:
  File file_;
  std::u16string install_folder_;
  std::u16string path_;
};

// Marker and backup archive both there: an extraction was interrupted and the backup holds
// what it may have half replaced. A backup without a marker is an ordinary one (a failed
// restore kept it, or the process ended during the backup), and a marker without a backup
// protects nothing.
bool HasInterruptedUpdate(const std::u16string& install_folder);

// After the backup has been restored: removes the files and then the folders the interrupted
// extraction created (newest first; folders only when empty), then the marker. Listed paths
// that would lead out of the installation are ignored.
void RemoveCreatedAndMarker(const std::u16string& install_folder);

// The created paths the marker lists, as full paths in the order they were noted (tests and
// the restore).
std::vector<std::u16string> ReadCreatedPaths(const std::u16string& install_folder);

}  // namespace halvex
