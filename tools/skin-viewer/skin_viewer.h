#pragma once

// HalvexSkinViewer: opens a skin in a real window (X11 or Win32) or renders it headless into a
// PNG. A developer's tool and the framework's demo; never shipped.

#include <string>
#include <vector>

namespace halvex {

// |args| without the program name. Returns the process exit code.
int RunSkinViewer(const std::vector<std::u16string>& args);

}  // namespace halvex
