#pragma once

// What an update does to the installation's files besides extracting the package: which
// installed files it must back up first (those the package replaces and those it drops, besides
// what the backup list names), the removal of the files a new release no longer has, and the
// final check that every file of the new release holds what its manifest says.
//
// A full update derives its lists from the package and the two manifests; a delta update
// derives them from its control file and calls the same functions with its own lists.
//
// Every path is reached from the installation folder level by level without passing through a
// link (common/folder.h): a link below the installation leads to nothing of ours, and nothing
// is read, removed or checked through one.
//
// Threads: re-entrant; the update thread calls them.

#include <string>
#include <vector>

#include "release/release_manifest.h"

namespace halvex {

// The paths of |relatives| ('/' or '\' between levels, relative to |install_folder|) that are
// installed files right now: regular files, reached without passing through a link. In the
// order given.
std::vector<std::u16string> InstalledFilesAmong(const std::u16string& install_folder,
                                                const std::vector<std::u16string>& relatives);

// The files |old_manifest| lists and |new_manifest| does not (SameManifestPath: on Windows a
// file whose name changed only in letter case is the same file and stays), in the old
// manifest's order.
std::vector<std::u16string> DroppedFiles(const ReleaseManifest& old_manifest,
                                         const ReleaseManifest& new_manifest);

// The backup's list: |listed| (full paths, as UpdateWorker::GetBackupFiles gives them) and then
// |derived| (paths relative to |install_folder|) joined to it. A path that is, or lies below,
// another path of the list is left out, so nothing is stored twice; a listed path that climbs
// or leaves the installation does not count as covering anything (the backup skips it).
std::vector<std::u16string> MergeBackupList(const std::u16string& install_folder,
                                            const std::vector<std::u16string>& listed,
                                            const std::vector<std::u16string>& derived);

// Removes the installed files of |dropped| (paths relative to |install_folder|, as DroppedFiles
// gives them), then the folders that held them when they are empty now and |keep| lists no
// file below them. What is not a regular file at such a path (a link, a folder) and a path
// whose folder is missing or reached only through a link are left alone. False, with a log
// line naming the file, when a file cannot be removed; the caller then restores the backup.
bool RemoveDroppedFiles(const std::u16string& install_folder,
                        const std::vector<std::u16string>& dropped,
                        const ReleaseManifest& keep);

// Whether every file of |manifest| is installed as it says: a regular file (not through a
// link) with its size and SHA-256 and, where files carry modes, the owner's executable bit
// that its mode gives. A file that differs is named in a log line; false when any does.
bool VerifyInstalledFiles(const std::u16string& install_folder, const ReleaseManifest& manifest);

}  // namespace halvex
