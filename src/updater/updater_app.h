#pragma once

// The updater program once the platform entry has its command line: the single-instance
// check, the framework's set-up, the window (or, on Linux without a display, the console) that
// shows the flow, the message loop. Runs on the main thread.

#include "duilib/ui_manager.h"

namespace halvex {

// |instance|: the program's module instance (HINSTANCE on Windows, null on Linux).
// |has_arguments|: whether anything follows the program name. |release_keys|: the base64
// public keys a release must be signed with, ';'-separated, as the program was built
// (empty: releases are not checked). Returns the exit code: 0 without arguments or when the
// window cannot be made, 1 when another updater runs (it has been brought to the front) or the
// message loop has ended.
int RunUpdater(DuiLib::InstanceHandle instance, bool has_arguments, const char* release_keys);

}  // namespace halvex
