#pragma once

// Window procedures and subclassing.
//
// Every window of the framework has one current window procedure that receives all of its
// messages. Another object may put its own procedure in front (SetWindowProc returns the one it
// replaced) and must pass every message on to that one with CallWindowProcedure; this is how
// the drop shadow follows its parent. On Windows this is user32's own GWLP_WNDPROC
// (SetWindowLongPtrW, CallWindowProcW, SendMessageW); on Linux the message layer keeps the
// chain and the X11 and headless backends deliver every event through it.
//
// Threads: UI thread only (SendMessageTo included). PostMessageTo (message_loop.h) is the way
// in from other threads; posted messages and timers also pass through the chain.

#include <cstdint>

#include "message/message_loop.h"

#ifdef _WIN32
#define HALVEX_CALLBACK __stdcall
#else
#define HALVEX_CALLBACK
#endif

namespace halvex {
namespace message_layer {

// Same shape (and on Windows the same calling convention) as WNDPROC.
using WindowProc = intptr_t(HALVEX_CALLBACK*)(WindowHandle window,
                                              uint32_t message,
                                              uintptr_t wparam,
                                              intptr_t lparam);

// The window's current procedure; null when |window| is not a live window.
WindowProc GetWindowProc(WindowHandle window);

// Installs |proc| as the window's procedure and returns the previous one (null, and nothing
// changed, when |window| is not a live window or |proc| is null).
WindowProc SetWindowProc(WindowHandle window, WindowProc proc);

// Calls a previous procedure from a subclassing procedure.
intptr_t CallWindowProcedure(WindowProc proc,
                             WindowHandle window,
                             uint32_t message,
                             uintptr_t wparam,
                             intptr_t lparam);

// Delivers a message at once through the window's current procedure and returns its result;
// 0 when |window| is not a live window.
intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace message_layer
}  // namespace halvex
