#pragma once

// The privilege elevator: starts a program with a parameter string, through the shell's
// "runas" only when the elevator's own folder is not writable by the current user.

#include <string>
#include <vector>

namespace halvex {

// Probes the elevator's folder by creating and deleting "Privilege-<tick>" in it. True only
// when the deletion succeeded (and the creation, unless such a file was already there).
bool IsModuleFolderWritable();

// The probe on any folder; |tick| is the system tick count, written as a signed number.
bool IsFolderWritable(const std::u16string& folder, uint32_t tick);

// The whole program after its command line was split: |args| are the arguments after the
// program's own name. The last is the parameter string, the one before it the file; earlier
// ones are ignored. Always returns the exit code 0.
int RunElevator(const std::vector<std::u16string>& args);

}  // namespace halvex
