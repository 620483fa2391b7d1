#pragma once

// The updater program around the flow: the single-instance check, the window the workers post
// to, the flow with its worker, and the message loop. Runs on the main thread.

namespace halvex {

class UpdateView;

// The whole program once the platform entry has its command line. |has_arguments|: whether
// anything follows the program name. Returns the exit code: 0 without arguments or when no
// window can be made, 1 when another updater runs or the message loop has ended.
int RunUpdater(bool has_arguments);

}  // namespace halvex
