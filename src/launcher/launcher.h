#pragma once

// HalvexLauncher's work: one running copy, the system check, the start of the client from the
// launcher's own folder (or of the updater's restore when an update there was cut off), and
// the error window when the client cannot be started. Main thread only.

namespace halvex {

// |instance|: the program's module instance (HINSTANCE on Windows, null on Linux). The exit
// code: 1 when the client (or the updater's restore) was started, 0 in every other case.
int RunLauncher(void* instance);

// Starts the client; when that fails, shows the error window in its start-failed mode. 1 when
// started, else 0 once the window has closed.
int StartClient(void* instance);

}  // namespace halvex
