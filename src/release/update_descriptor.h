#pragma once

// The release the updater is told to install, and how its single command-line argument is
// read: either the word "rollback" or a JSON object describing the release.

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

// A delta package of the release: the files that changed since the installed release whose
// manifest hash is |base| (release/release_manifest.h), as whole files or patches.
struct DeltaPackage {
  std::u16string base;  // manifest hash (hex) of the release the delta applies to
  std::u16string file_url;
  int32_t size = 0;  // bytes; read as unsigned like the package's
  std::u16string sha256;
};

// One release. Only file_url, is_force and size drive the update; the other fields are
// carried along for the worker.
struct UpdateDescriptor {
  std::u16string name;
  std::u16string version;
  std::u16string description;
  std::u16string build;
  std::u16string file_url;
  bool is_force = false;
  int32_t size = 0;  // bytes; read as unsigned by the download
  int32_t id = 0;
  // Optional lower-case or upper-case hex SHA-256 of the package; empty when not given.
  std::u16string sha256;
  // Optional base64 Ed25519 signature of every other member (release/release_signature.h);
  // empty when not given.
  std::u16string signature;
  // Optional delta packages, in the order the descriptor lists them. An entry of "deltas" that
  // is not an object with string "base", "file_url", "sha256" and an integer "size" is left out.
  std::vector<DeltaPackage> deltas;
  // Optional base64 Ed25519 signature covering every member above and the deltas
  // (release/release_signature.h); "signature" alone does not cover the deltas, so that
  // updaters that know nothing of deltas keep verifying descriptors that carry some.
  std::u16string deltas_signature;
};

// Parses UTF-8 JSON into |descriptor|. False only when the text is not one JSON value with
// nothing but blanks around it (a whole UTF-8 byte-order mark may lead), or not Unicode text (bad
// UTF-8, an escaped lone surrogate); |descriptor| is then untouched. Members of another JSON type
// than their field expects count as missing, as does a root that is not an object; integers
// keep their low 32 bits and fractions count as missing.
bool ParseUpdateDescriptor(const std::string& utf8_json, UpdateDescriptor& descriptor);

// The descriptor as the log shows it: every member the update acts on, the address without
// credentials or query (AddressForLog), the start of the description only, no signature.
std::string DescribeForLog(const UpdateDescriptor& descriptor);

// What the command line asks the updater to do, and where the package and the backup go.
struct UpdateRequest {
  int32_t rollback_mode = 0;
  UpdateDescriptor descriptor;
  std::u16string package_path;  // empty in rollback mode
  std::u16string backup_path;   // installation folder + "/main.zip.bak", with '/' separators
};

// The backup archive of an installation: |install_folder| + "/main.zip.bak", written with '/'
// throughout as the archive component expects.
std::u16string BackupPathFor(const std::u16string& install_folder);

// Reads |args| (program first, as GetProcessArguments gives them): the last element is the
// descriptor or "rollback". |module_folder| is the installation folder; |temp_folder| is the
// folder for the package (GetPackageFolder: the user's temporary folder, or one only
// administrators write when elevated) with its trailing separator, or empty, in which case
// the package goes into the installation folder. False when the last element is neither
// "rollback" nor a descriptor; |request| is then left without paths.
bool ParseUpdateArguments(const std::vector<std::u16string>& args,
                          const std::u16string& module_folder,
                          const std::u16string& temp_folder,
                          UpdateRequest& request);

// ParseUpdateArguments on this process's own command line, folder and package folder.
bool ParseCommandLine(UpdateRequest& request);

}  // namespace halvex
