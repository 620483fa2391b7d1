#pragma once

// Linux-only hooks of the message layer for a backend that has its own file descriptor to
// wait on (the X11 connection): it polls that descriptor together with the wake descriptor and
// runs the pending work of the layer in between.

#include "message/message_loop.h"
#include "message/window_proc.h"

namespace halvex {
namespace message_layer {

// Becomes readable when a message is posted, a timer changes or a quit is requested.
int MessageLoopWakeFd();

// Handles one queued message or due timer. False when a quit is due (its code in
// |exit_code|); otherwise true, with |wait_ms| the time until the next timer (-1: none, 0:
// more work is ready).
bool RunPendingWork(int* exit_code, int* wait_ms);

// Windows of a backend (X11, headless). Messages posted to them, their timers and
// SendMessageTo pass through their procedure chain (window_proc.h), whose first procedure is
// |bottom|; GetWindowUserData gives |user_data| back (the backend's window object).
// DestroyMessageWindow unregisters them like message windows.
//
// A handle issued by the layer; 0 on failure.
WindowHandle CreateProcWindow(WindowProc bottom, void* user_data);
// A handle the backend already has (an X window id, which other processes know the window
// by); false when it is 0 or already registered.
bool RegisterWindowHandle(WindowHandle handle, WindowProc bottom, void* user_data);
void* GetWindowUserData(WindowHandle window);

}  // namespace message_layer
}  // namespace halvex
