#pragma once

// How the launcher reaches its window side (error_tip_ui.h). On Windows it is linked in. On
// Linux it is the module "HalvexLauncherUi.so" beside the launcher, loaded only when a window
// has to be shown or raised: the window framework's libraries (Cairo, Pango, X11 and what they
// pull in) take longer to load than the whole launcher needs to start the client, so the start
// of the client must not pay for them. Main thread only.

#include <cstdint>

#include "launcher/error_tip_mode.h"

namespace halvex {

// ShowErrorTipWindow; 0 in every case (also when the window side cannot be loaded).
int ShowErrorTip(void* instance, ErrorTipMode mode);

// RaiseLauncherWindow; nothing when the window side cannot be loaded.
void RaiseFirstLauncher(uintptr_t window);

}  // namespace halvex
