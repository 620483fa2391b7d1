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

// KillProcessByName narrowed to one installation: only the processes whose program file lies
// directly in |folder| (compared as a path: ignoring case on Windows, exactly on Linux; a
// trailing separator does not matter, and "C:\App" never matches "C:\App2\x.exe") are ended
// and waited for. A process whose program file cannot be asked for (another user's, one that
// has ended) is left alone: the updater must never end a copy of the product that some other
// installation, or some other user, runs. Always true.
bool KillProcessByNameInFolder(const std::u16string& exe_name, const std::u16string& folder);

// The program file of a running process as the system names it (Linux: the target of
// /proc/<pid>/exe, without the " (deleted)" the kernel appends for a file that was replaced or
// deleted since; Windows: the process image path). False when it cannot be asked.
bool GetProcessProgramPath(ProcessId pid, std::u16string& path);

// Whether |path| names a file directly inside |folder|, by the platform's path rules.
bool IsFileInFolder(const std::u16string& path, const std::u16string& folder);

// Starts |file| with the parameter string through the shell's "open", without a window of
// its own for errors. The new process inherits our current folder and is not waited for.
// True when the start was accepted. Linux: an executable is started detached (no zombie),
// with the parameters split by the Windows rules; any other file goes to xdg-open.
bool RunProgram(const std::u16string& file, const std::u16string& parameters);

// As RunProgram with the shell's "runas": the system asks for administrator consent; a
// refusal is a failure. Linux: pkexec with the same file and parameters; false without it.
bool RunProgramAsAdmin(const std::u16string& file, const std::u16string& parameters);

// As RunProgram, but never with more rights than the user who asked for the work: a program
// that runs elevated on someone's behalf (the updater, after pkexec or "runas") must not hand
// those rights on to the client it restarts.
// Linux: when we run as root under pkexec (PKEXEC_UID set), the program is started as that
// user, with the user's groups, HOME, USER, LOGNAME and SHELL; an unknown user fails the start.
// Otherwise RunProgram. Windows: when our token is elevated, the desktop shell (Explorer) is
// asked to start it, so it gets the shell's token; without a shell to ask, the start fails
// rather than passing on the elevation. Otherwise RunProgram.
bool RunProgramAsUser(const std::u16string& file, const std::u16string& parameters);

// Case-insensitive for A-Z only, everything else exact: how executable names are matched.
bool EqualsIgnoringAsciiCase(const std::u16string& a, const std::u16string& b);

}  // namespace halvex
