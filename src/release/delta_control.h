#pragma once

// The control file of a delta package: "halvex-delta.json", the package's first entry. It says
// which installed release the delta applies to (the hash of that release's manifest), which
// release it makes (the new manifest's hash), which of its entries are patches against the
// installed file at the same path (with the hashes the old and the new file must have), and
// which files the new release no longer has. The updater reads it before it touches anything:
// a delta for another base, or a patch whose base file differs, sends it to the full package.
//
// Threads: every function is re-entrant.

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

inline constexpr char kDeltaControlName[] = "halvex-delta.json";
// The ZIP compression method number of Zstandard; in a delta package it marks an entry whose
// data is a zstd frame made against the installed file at the entry's path.
inline constexpr uint16_t kZstdPatchMethod = 93;
// A control file lists at most every file of a release twice over; this is far above that.
inline constexpr size_t kMaxDeltaControlBytes = 64u << 20;

struct DeltaPatch {
  std::u16string path;      // manifest path ('/' separators) of the file the entry replaces
  std::string base_sha256;  // what the installed file must hold before (lower-case hex)
  std::string sha256;       // what the patched file holds after (lower-case hex)
  uint64_t size = 0;        // the patched file's size
};

struct DeltaControl {
  std::string base;    // manifest hash of the release the delta applies to
  std::string target;  // manifest hash of the release it makes
  std::vector<DeltaPatch> patches;   // sorted by the UTF-8 bytes of path
  std::vector<std::u16string> remove;  // manifest paths, sorted by their UTF-8 bytes
};

// The canonical text (sorted here; members in a fixed order, no blanks, "\n" at the end).
std::string DeltaControlJson(const DeltaControl& control);

// Reads a control file. False (|control| untouched) unless it is an object with "format": 1,
// 64-digit hex "base" and "target", an array "patches" of objects with a manifest "path"
// (the same rules as the release manifest's paths), hex "base_sha256" and "sha256" and an
// integer "size", and an array "remove" of manifest paths; no path twice in either list, and
// none in both. Unknown members are ignored.
bool ParseDeltaControl(const std::string& text, DeltaControl& control);

// The file name of the delta package made against the release whose manifest hash is
// |base_hash|, beside the full package |package_name|: "main.zip" -> "main-delta-<first 16
// hex digits>.zip" (a name without an extension gets the suffix at its end).
std::u16string DeltaPackageName(const std::u16string& package_name, const std::string& base_hash);

}  // namespace halvex
