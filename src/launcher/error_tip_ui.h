#pragma once

// The launcher's window side: everything that needs the window framework. The launcher's
// start of the client never touches it; on Linux it lives in a module of its own that the
// launcher loads only when it has to show or raise a window (error_tip.h). Main thread only.

#include <cstdint>

#include "launcher/error_tip_wnd.h"

namespace halvex {

// Sets up the framework for |instance| (shadow class, instance, resource path beside the
// executable), opens the error tip window in |mode|, publishes it in the launcher's guard so a
// second launcher can raise it, and runs it modally until its buttons or its destruction end
// the loop. Returns 0, also when the window could not be created.
int ShowErrorTipWindow(void* instance, ErrorTipMode mode);

// Brings another launcher's published window to the front.
void RaiseLauncherWindow(uintptr_t window);

}  // namespace halvex
