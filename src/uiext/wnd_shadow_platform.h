#pragma once

// What CWndShadow needs of the platform: one implementation per target
// (wnd_shadow_win.cc, wnd_shadow_posix.cc). Internal to src/uiext. UI thread only. Nothing
// here is called before Initialize has succeeded.

#include <cstdint>
#include <utility>
#include <vector>

#include "duilib/message_layer.h"
#include "duilib/ui_types.h"

namespace DuiLib {
namespace shadow_platform {

// Finds the platform's support for windows with per-pixel alpha and registers the shadow
// window class with |instance|; false when there is no such support.
bool Initialize(void* instance);

// A hidden, empty, click-through shadow window owned by |parent|; 0 when it cannot be made.
WindowHandle CreateShadowWindow(WindowHandle parent);
void DestroyShadowWindow(WindowHandle shadow);
// Shows without activating, or hides.
void ShowShadowWindow(WindowHandle shadow, bool show);
// Moves the shadow's top-left corner to (x, y) in screen coordinates, keeping its size, and
// stacks it with its owner: on top of it on Windows (the picture's cut-out shows the owner),
// just below it on X11.
void MoveShadowWindow(WindowHandle shadow, int x, int y);
WindowHandle GetShadowOwner(WindowHandle shadow);
// Gives the shadow window the rectangle (x, y, width × height) and the picture |pixels|
// (premultiplied ARGB, top row first, width × height of them).
void SetShadowPicture(WindowHandle shadow,
                      int x,
                      int y,
                      int width,
                      int height,
                      const std::vector<uint32_t>& pixels);

enum class ParentState { kHidden, kMinimizedOrMaximized, kShown };
ParentState GetParentState(WindowHandle parent);
// The window rectangle in screen coordinates; false when |window| is not a live window.
bool GetWindowBounds(WindowHandle window, UiRect& bounds);
// For each of |height| rows of the window, the first and one past the last column of its
// shape, or an empty range; all empty when the window has no shape of its own.
std::vector<std::pair<int, int>> GetShapeRowSpans(WindowHandle window, int width, int height);

// The platform's default handling of a message (for a window that is not, or no longer, ours).
intptr_t DefaultWindowProc(WindowHandle window,
                           uint32_t message,
                           uintptr_t wparam,
                           intptr_t lparam);

}  // namespace shadow_platform
}  // namespace DuiLib
