// Linux: the X11 backend when a display can be opened, the headless one otherwise (no
// $DISPLAY, or HALVEX_HEADLESS=1 for runs that must not touch a screen).

#include <cstdlib>
#include <cstring>

#include "duilib/headless/headless_backend.h"
#include "duilib/window_backend.h"
#include "duilib/x11/x11_backend.h"

namespace DuiLib {

std::unique_ptr<WindowBackend> CreateDefaultWindowBackend() {
  const char* headless = std::getenv("HALVEX_HEADLESS");
  if (headless == nullptr || std::strcmp(headless, "1") != 0) {
    if (std::unique_ptr<WindowBackend> x11 = X11Backend::Open(nullptr))
      return x11;
  }
  return std::make_unique<HeadlessBackend>();
}

}  // namespace DuiLib
