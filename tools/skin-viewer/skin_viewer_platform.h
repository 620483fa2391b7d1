#pragma once

// The viewer's few platform-specific steps (skin_viewer_posix.cc, skin_viewer_win.cc).

#include <string>

#include "duilib/window_backend.h"

namespace halvex {

// The process's current folder, without a trailing separator; empty when unknown.
std::u16string GetCurrentFolder();

// Makes the headless backend the process's backend; false where there is none (Windows).
bool UseHeadlessBackend();

// Paints |window| (a headless one) and writes its pixels to |path|.
bool RenderWindowToPng(DuiLib::NativeWindow* window, const std::u16string& path);

}  // namespace halvex
