#pragma once

// Linux-only hooks of the message layer for a backend that has its own file descriptor to
// wait on (the X11 connection): it polls that descriptor together with the wake descriptor and
// runs the pending work of the layer in between.

namespace DuiLib {

// Becomes readable when a message is posted, a timer changes or a quit is requested.
int MessageLoopWakeFd();

// Handles one queued message or due timer. False when a quit is due (its code in
// |exit_code|); otherwise true, with |wait_ms| the time until the next timer (-1: none, 0:
// more work is ready).
bool RunPendingWork(int* exit_code, int* wait_ms);

}  // namespace DuiLib
