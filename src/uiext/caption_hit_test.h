#pragma once

// How the programs' borderless skinned windows answer WM_NCHITTEST: resize borders from the
// skin's size box (unless maximised), then the caption rectangle, where a press drags the
// window unless the control under it takes input itself (its class is in |input_classes|,
// compared without regard to case). UI thread.

#include <cstdint>
#include <vector>

#include "duilib/window_wnd.h"

namespace DuiLib {

intptr_t CaptionHitTest(WindowImplBase& window,
                        intptr_t lparam,
                        const std::vector<const char16_t*>& input_classes);

}  // namespace DuiLib
