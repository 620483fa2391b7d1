// Raising on Linux is the window backend's: the X11 backend raises the window on its own
// display connection with its one window-manager check, and is made on first use, so this
// works as well in a second copy of a program that has no window of its own. The headless
// backend (no display) reaches no window.

#include "duilib/bring_to_front.h"

#include "duilib/window_backend.h"

namespace DuiLib {

bool BringWindowToFront(WindowHandle window) {
  if (window == 0)
    return false;
  WindowBackend* backend = GetWindowBackend();
  return backend != nullptr && backend->RaiseWindow(window);
}

}  // namespace DuiLib
