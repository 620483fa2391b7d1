#pragma once

// Delta packages: what an installation of an earlier release needs to become the new release.
// Every new or changed file is an entry, either whole or as a zstd frame made with the old file
// at the same path as its referenced prefix (whichever is smaller); the control file
// "halvex-delta.json" comes first and names the base and target manifests, the patches and the
// files the new release drops; the new manifest comes last. Runs on the caller's thread.

#include <cstdint>
#include <string>

#include "release/release_manifest.h"

namespace halvex {

// The zstd levels of patches, measured on real releases and large synthetic bundles
// (bench/delta_bench.sh). Level 12 (lazy matching with long-distance matching) finds the old
// file's long runs at any distance in seconds even in 100 MB files. The optimal parser of
// levels 16 and up makes patches of bundles of a few MB a fifth smaller (typescript.js, 9 MB:
// 34 KB against 43 KB), but its match finder reaches back only a few MB, and beyond about
// 16 MB its patches grow to a large part of the file (a 32 MB bundle with a few hundred small
// edits: 1.1 MB at level 19 against 5 KB at level 12) while it runs for minutes. So every
// patch is made at the fast level, and files up to kStrongPatchLimit also at the strong one,
// keeping the smaller.
inline constexpr int kFastPatchLevel = 12;
inline constexpr int kStrongPatchLevel = 19;
inline constexpr uint64_t kStrongPatchLimit = 16u << 20;

// A release at hand on disk: its folder and its manifest (with the manifest's exact text).
struct ReleaseTree {
  std::u16string folder;
  ReleaseManifest manifest;
  std::string manifest_text;
  std::string manifest_hash;
};

struct DeltaSummary {
  size_t patches = 0;  // entries made as patches
  size_t whole = 0;    // entries of new or changed files stored whole
  size_t removed = 0;
};

// Writes the delta package |delta_path| that turns |old_release| into |new_release|, using
// |scratch| (an existing folder) for the patches while they are compared. False with |error|
// set when a file cannot be read or the package cannot be written.
bool WriteDeltaPackage(const ReleaseTree& old_release,
                       const ReleaseTree& new_release,
                       const std::u16string& delta_path,
                       const std::u16string& scratch,
                       DeltaSummary& summary,
                       std::string& error);

// The zstd frame of |new_path|'s content made with |old_path|'s content as referenced prefix
// (window large enough for the old file, long-distance matching on), written to |patch| from
// its start. |crc| and |size| receive the new file's CRC-32 and size. False when a file cannot
// be read or written or the library fails.
bool MakeZstdPatch(const std::u16string& old_path,
                   const std::u16string& new_path,
                   int level,
                   const std::u16string& patch,
                   uint32_t& crc,
                   uint64_t& size);

// The address of a delta package: |package_url| with its file name (the part after the last
// '/', before any query) replaced by |delta_name|.
std::u16string DeltaPackageUrl(const std::u16string& package_url, const std::u16string& delta_name);

}  // namespace halvex
