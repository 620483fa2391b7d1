#pragma once

// The release tool's view of a release folder: the manifest of every file it holds, the check
// that a folder holds what a manifest says, and the scratch folders the tool works in. Runs on
// the caller's thread.

#include <cstdint>
#include <string>

#include "release/release_manifest.h"

namespace halvex {

// Walks |release_folder| recursively and lists every file with its size, SHA-256 and mode
// (0755 when its owner may run it; Windows records no such bit, so 0644 there). A
// "release-manifest.json" at the root is the one the package will carry and is left out (the
// generated manifest replaces it). False with |error| set for anything the package could not
// carry faithfully: a link (never packed, whatever it points to), something that is neither
// file nor folder, a name the extraction reserves for its own temporary files or a
// "halvex-delta.json" at the root, a name that is not Unicode text, two names that differ only
// in letter case, an unreadable file, or no file at all.
bool BuildReleaseManifest(const std::u16string& release_folder,
                          int32_t id,
                          ReleaseManifest& manifest,
                          std::string& error);

// Whether every file |manifest| lists is in |folder| with its size and SHA-256 (files the
// manifest does not list are not looked at). False with |error| naming the first that is not.
bool CheckTreeAgainstManifest(const std::u16string& folder,
                              const ReleaseManifest& manifest,
                              std::string& error);

// |root| + '/' + |path| (a manifest path) in the platform's form.
std::u16string ManifestFilePath(const std::u16string& root, const std::u16string& path);

// Removes |folder| and everything below it; links inside are removed, never followed.
void RemoveScratchTree(const std::u16string& folder);

}  // namespace halvex
