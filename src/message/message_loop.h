#pragma once

// The message layer under our window framework: window handles, posting (message, wParam,
// lParam) to a handle from any thread, "is this a live window", timers and the message loop.
//
// Windows: real user32 windows and calls (a message-only window serves code that has no
// visible window). Linux: handles issued here, one thread-safe queue and timers that the loop
// runs; later the X11 backend waits on the same loop.
//
// Threads: windows are created, destroyed and served on the thread that runs the loop (the
// UI thread). PostMessageTo and IsWindowAlive may be called from any thread. Posting to a
// destroyed or unknown handle is a silent no-op.

#include <cstdint>

namespace halvex {
namespace message_layer {

// A Win32 HWND value, or a handle issued by the Linux message layer. 0 is never a window.
using WindowHandle = uintptr_t;

inline constexpr uint32_t kMsgTimer = 0x0113;  // WM_TIMER: wParam = timer id
inline constexpr uint32_t kMsgUser = 0x0400;   // WM_USER

// Receives the messages of one window on the UI thread.
class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  virtual void HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
};

// A window that only receives messages (no screen presence). Not owned by the layer: destroy it
// before |target| goes away.
WindowHandle CreateMessageWindow(MessageTarget* target);
void DestroyMessageWindow(WindowHandle window);

// Queues a message for |window|; false (and nothing queued) when the window is not alive.
bool PostMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
bool IsWindowAlive(WindowHandle window);

// A repeating timer that delivers kMsgTimer with |id| every |period_ms| until stopped;
// starting an id again replaces it. Callers that want one shot stop it in its handler.
bool StartTimer(WindowHandle window, uintptr_t id, uint32_t period_ms);
void StopTimer(WindowHandle window, uintptr_t id);

// Makes RunMessageLoop return |exit_code| once the messages posted before it are handled.
// UI thread only: on Windows the quit message goes to the calling thread's queue, so a worker
// thread that wants the loop to end posts a message to a window instead.
void PostQuit(int exit_code);

// Serves messages and timers on the calling thread until PostQuit; returns its exit code.
int RunMessageLoop();

}  // namespace message_layer
}  // namespace halvex
