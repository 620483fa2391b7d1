#pragma once

// Brings a top-level window, possibly another process's, to the front of the stacking order
// without moving, sizing or repainting it: how a second copy of a program hands over to the
// first one's window. Called on the UI thread.

#include "duilib/message_layer.h"

namespace DuiLib {

// Windows: the HWND. Linux: the X window id, raised through the process's window backend (made
// on first use, on $DISPLAY); the headless backend (no display, or HALVEX_HEADLESS=1) reaches
// none. False when there is no such window or no display to reach it on.
bool BringWindowToFront(WindowHandle window);

}  // namespace DuiLib
