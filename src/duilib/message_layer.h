#pragma once

// The framework is built on the message layer and speaks its language: window handles, posted
// messages, timers, window procedures and the Win32 message numbers are the framework's own
// names too, as HWND and WNDPROC are on Windows. Framework code includes this header rather
// than the layer's, so that those names read the same inside namespace DuiLib.

#include "message/message_loop.h"
#include "message/window_messages.h"
#include "message/window_proc.h"

namespace DuiLib {
using namespace halvex::message_layer;
}  // namespace DuiLib
