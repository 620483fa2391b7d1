#pragma once

// The release manifest: the list of every file a release holds, with its size, SHA-256 and
// mode, and the release's id. The release tool writes it into every package as
// "release-manifest.json" at the installation's root, so it lands in the installation like any
// other file and the updater always knows what is installed: which delta applies (the
// manifest's hash names the base a delta was made against), which files a new release drops,
// and what every file must hold once an update has finished.
//
// The text is JSON written in one canonical way (ManifestJson): members in a fixed order,
// files sorted by the UTF-8 bytes of their paths, no blanks, one "\n" at the end. The same
// manifest is therefore always the same bytes, and its hash (ManifestHash) identifies a
// release's content whatever machine packed it.
//
// Threads: every function is re-entrant.

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

inline constexpr char16_t kReleaseManifestName[] = u"release-manifest.json";
// The largest manifest the updater reads: tens of thousands of files fit many times over.
inline constexpr size_t kMaxManifestBytes = 64u << 20;

struct ManifestFile {
  std::u16string path;  // relative to the installation, '/' between components
  uint64_t size = 0;
  std::string sha256;   // 64 lower-case hex digits
  uint32_t mode = 0644; // 0755 for a file its owner may run, else 0644
};

struct ReleaseManifest {
  int32_t id = 0;
  std::vector<ManifestFile> files;  // sorted by the UTF-8 bytes of path, no path twice
};

// The canonical text of |manifest| (files are sorted here; the caller's order does not matter).
std::string ManifestJson(const ReleaseManifest& manifest);

// Reads a manifest. False (|manifest| untouched) unless the text is a JSON object with
// "format": 1, an integer "id" and an array "files" of objects, each with a "path" that stays
// inside the installation (no absolute path, drive, "..", empty or "." component, backslash or
// NUL), a non-negative integer "size", a 64-digit hex "sha256" (either case; kept in lower
// case) and "mode" 420 or 493 (0644 or 0755); no path may appear twice, also not in another
// letter case (Windows would take them for one file). Unknown members are ignored, so a later
// writer may add some.
bool ParseReleaseManifest(const std::string& text, ReleaseManifest& manifest);

// Lower-case hex SHA-256 of a manifest's bytes as stored: what a delta names as its base.
// Empty when the hash provider fails.
std::string ManifestHash(const std::string& text);

// |install_folder| + "/release-manifest.json".
std::u16string ReleaseManifestPathFor(const std::u16string& install_folder);

// The installation's manifest and the hash of its bytes. False when there is none, it cannot be
// read, is larger than kMaxManifestBytes or does not parse: the installation is then treated
// as one whose content is unknown (no delta applies, nothing is removed as dropped).
bool ReadInstalledManifest(const std::u16string& install_folder,
                           ReleaseManifest& manifest,
                           std::string& hash);

// Whether |path| may stand in a manifest: relative, '/' between non-empty components that
// neither climb nor stand for the folder itself, no backslash and no NUL.
bool IsManifestPath(const std::u16string& path);

// |text| as a 64-digit lower-case hex digest, or empty when it is not one (either case taken).
std::string NormalizedSha256Hex(const std::string& text);

// The key under which manifest paths collide on some system: letter case ignored (ASCII on
// every system, beyond it as this system folds it). A release is packed on one system and
// installed on another, so no two of its paths may share a key.
std::u16string ManifestPathKey(const std::u16string& path);

// Whether two manifest paths name the same file on this system: the same text on Linux, the
// same text ignoring letter case on Windows.
bool SameManifestPath(const std::u16string& a, const std::u16string& b);

}  // namespace halvex
