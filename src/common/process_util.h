#pragma once

// Finding, ending and starting other processes. Stateless and re-entrant; in the updater they
// run on the window thread.

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

using ProcessId = uint32_t;

// Appends, in the system's listing order, the ids of the processes whose executable file name
// (bare name, no folder) equals |exe_name|, ignoring the case of A-Z only. False when the
// system's process list could not be read at all; the list is then left as it was.
bool FindProcessIds(const std::u16string& exe_name, std::vector<ProcessId>& ids);

// Terminates every process of that name that we may terminate, waiting for each one to be
// gone. Processes that cannot be opened or terminated are skipped silently. Always true.
bool KillProcessByName(const std::u16string& exe_name);

// Starts |file| with the parameter string through the shell's "open", without a window of
// its own for errors. The new process inherits our current folder and is not waited for.
// True when the start was accepted. Linux: an executable is started detached (no zombie),
// with the parameters split by the Windows rules; any other file goes to xdg-open.
bool RunProgram(const std::u16string& file, const std::u16string& parameters);

// As RunProgram with the shell's "runas": the system asks for administrator consent; a
// refusal is a failure. Linux: pkexec with the same file and parameters; false without it.
bool RunProgramAsAdmin(const std::u16string& file, const std::u16string& parameters);

// Case-insensitive for A-Z only, everything else exact: how executable names are matched.
bool EqualsIgnoringAsciiCase(const std::u16string& a, const std::u16string& b);

}  // namespace halvex
