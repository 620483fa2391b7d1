#pragma once

// What the release tool does for the people who ship the client: pack a release folder into
// the package the updater extracts over an installation, describe it for the updater's
// command line, and suggest the backup list for an installation.

#include <string>
#include <vector>

#include "release/update_descriptor.h"

namespace halvex {

// The top-level entries of |release_folder| as full paths, sorted by name so a package's entry
// order does not depend on the file system. False (with |error| set) when it cannot be listed
// or is empty.
bool ListReleaseEntries(const std::u16string& release_folder,
                        std::vector<std::u16string>& paths,
                        std::string& error);

// The descriptor as one line of JSON (UTF-8), with "sha256" when it is set.
std::string DescriptorJson(const UpdateDescriptor& descriptor);

// The lines of a backup list: the top-level names of the release that the installation
// already has (the files an update would overwrite), sorted. The updater reads each byte of
// the list as one character, and a line as UTF-8 only when that reading names nothing: a name
// is returned in |skipped| instead when it cannot come back as itself that way (its UTF-8
// form reads byte by byte as another name the installation has, or its line is longer than
// the updater reads at once).
std::vector<std::u16string> SuggestBackupList(const std::u16string& release_folder,
                                              const std::u16string& installation_folder,
                                              std::vector<std::u16string>& skipped);

// The bytes of a backup list file for |lines|: one byte per character where every character
// of a line fits one, else the line's UTF-8; "\r\n" after each line.
std::string BackupListBytes(const std::vector<std::u16string>& lines);

// The release tool's command line (arguments after the program name); returns the exit code.
int RunReleaseTool(const std::vector<std::u16string>& args);

}  // namespace halvex
