// The Linux message layer: handles issued here, one queue shared by every thread, timers kept
// by the loop, and a self-pipe that wakes the loop's poll() — the same poll a display
// connection can later join.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "message/message_loop.h"
#include "message/message_loop_posix.h"

namespace halvex {
namespace message_layer {

namespace {

using Clock = std::chrono::steady_clock;

// One queued message with the handle it was posted to. The handle is looked up again at dispatch,
// so a message for a window destroyed in between is dropped.
struct Posted {
  WindowHandle window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

// A timer keyed by window and id. |due| is the next firing time on the steady clock; each firing
// moves it to the firing time plus |period|.
struct Timer {
  WindowHandle window;
  uintptr_t id;
  std::chrono::milliseconds period;
  Clock::time_point due;
};

// One registered window: a message window (|target|) or a backend's window (|user_data|);
// |proc| is the current head of its procedure chain.
struct WindowEntry {
  MessageTarget* target = nullptr;
  void* user_data = nullptr;
  // For a message window this starts as TargetProc. SetWindowProc swaps in a new head and returns
  // the old one, so the new procedure can chain to it.
  WindowProc proc = nullptr;
};

// All of the layer's state. |mutex| guards everything but the two pipe descriptors, which are set
// once in the constructor and only read after that.
struct LoopState {
  std::mutex mutex;
  std::map<WindowHandle, WindowEntry> windows;
  // Starts above 0 so that 0 stays "no window". IssueHandle skips any value already in |windows|,
  // such as an X window id a backend registered.
  WindowHandle next_handle = 0x10000;
  std::deque<Posted> queue;
  std::vector<Timer> timers;
  // Set by PostQuit and consumed by RunPendingWork only once the queue is empty. A second PostQuit
  // before then only replaces |quit_code|.
  bool quit = false;
  int quit_code = 0;
  // Both stay -1 when pipe2 fails, and then Wake writes nothing.
  int wake_read = -1;
  int wake_write = -1;

  LoopState() {
    int fds[2];
    // Non-blocking, so Wake never blocks on a full pipe and DrainWake stops once the pipe is
    // empty. Close-on-exec keeps both ends out of programs the process starts.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read = fds[0];
      wake_write = fds[1];
    }
  }

  // Called with |mutex| held or not; a full pipe already means "wake up".
  void Wake() {
    if (wake_write >= 0) {
      char byte = 1;
      (void)!write(wake_write, &byte, 1);
    }
  }

  // Reads until read returns 0 or fails, which on this non-blocking pipe means it is empty. The
  // bytes themselves carry nothing.
  void DrainWake() {
    char buffer[64];
    while (wake_read >= 0 && read(wake_read, buffer, sizeof(buffer)) > 0) {
    }
  }
};

// Lives for the whole process: worker threads may post after the loop ended.
LoopState& State() {
  // Built on first use through the language's thread-safe static initialization.
  static LoopState* state = new LoopState();
  return *state;
}

WindowEntry* FindEntry(LoopState& s, WindowHandle window) {
  auto it = s.windows.find(window);
  return it == s.windows.end() ? nullptr : &it->second;
}

// The first procedure of a message window's chain: hands the message to its target.
intptr_t TargetProc(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  MessageTarget* target = nullptr;
  {
    LoopState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (WindowEntry* entry = FindEntry(s, window))
      target = entry->target;
  }
  // The target is called after the lock is released, because its handler may post, start timers or
  // destroy windows, and each of those takes the mutex again.
  if (target != nullptr)
    target->HandleMessage(message, wparam, lparam);
  return 0;
}

WindowHandle IssueHandle(LoopState& s) {
  // Skips taken handles and 0, which can only come up after wrapping. For example, if 0x10000 is
  // already a registered X window id, the result is 0x10001.
  while (s.windows.count(s.next_handle) != 0 || s.next_handle == 0)
    ++s.next_handle;
  return s.next_handle++;
}

}  // namespace

WindowHandle CreateMessageWindow(MessageTarget* target) {
  if (target == nullptr)
    return 0;
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowHandle handle = IssueHandle(s);
  // The chain of a message window starts at TargetProc, which reads |target| back from this entry
  // at each call.
  s.windows[handle] = {target, nullptr, &TargetProc};
  return handle;
}

WindowHandle CreateProcWindow(WindowProc bottom, void* user_data) {
  if (bottom == nullptr)
    return 0;
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowHandle handle = IssueHandle(s);
  s.windows[handle] = {nullptr, user_data, bottom};
  return handle;
}

bool RegisterWindowHandle(WindowHandle handle, WindowProc bottom, void* user_data) {
  if (handle == 0 || bottom == nullptr)
    return false;
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A taken handle is refused rather than replaced, so an issued handle and a backend's id never
  // share one entry.
  if (s.windows.count(handle) != 0)
    return false;
  s.windows[handle] = {nullptr, user_data, bottom};
  return true;
}

void* GetWindowUserData(WindowHandle window) {
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowEntry* entry = FindEntry(s, window);
  return entry != nullptr ? entry->user_data : nullptr;
}

WindowProc GetWindowProc(WindowHandle window) {
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowEntry* entry = FindEntry(s, window);
  return entry != nullptr ? entry->proc : nullptr;
}

WindowProc SetWindowProc(WindowHandle window, WindowProc proc) {
  if (proc == nullptr)
    return nullptr;
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowEntry* entry = FindEntry(s, window);
  if (entry == nullptr)
    return nullptr;
  WindowProc previous = entry->proc;
  entry->proc = proc;
  return previous;
}

intptr_t CallWindowProcedure(WindowProc proc,
                             WindowHandle window,
                             uint32_t message,
                             uintptr_t wparam,
                             intptr_t lparam) {
  // For chained procedures: a procedure passes a message on by calling the previous head that
  // SetWindowProc returned. A null procedure answers 0.
  return proc != nullptr ? proc(window, message, wparam, lparam) : 0;
}

intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Runs the chain's head at once on the calling thread, bypassing the queue. The lock is already
  // released, so the procedure may use the layer; an unknown window answers 0.
  WindowProc proc = GetWindowProc(window);
  return proc != nullptr ? proc(window, message, wparam, lparam) : 0;
}

void DestroyMessageWindow(WindowHandle window) {
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Removes the entry and its timers. Messages already queued for the window stay in the queue
  // until RunPendingWork reaches them and drops them.
  s.windows.erase(window);
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                [&](const Timer& t) { return t.window == window; }),
                 s.timers.end());
}

bool PostMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  LoopState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (FindEntry(s, window) == nullptr)
      return false;
    s.queue.push_back({window, message, wparam, lparam});
  }
  // Called after the lock is released; the pipe write needs no lock.
  s.Wake();
  return true;
}

bool IsWindowAlive(WindowHandle window) {
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return FindEntry(s, window) != nullptr;
}

bool StartTimer(WindowHandle window, uintptr_t id, uint32_t period_ms) {
  LoopState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (FindEntry(s, window) == nullptr)
      return false;
    // A period of 0 becomes 1 ms, so a timer that has just fired is never due again at that same
    // moment.
    auto period = std::chrono::milliseconds(std::max<uint32_t>(period_ms, 1));
    Timer timer = {window, id, period, Clock::now() + period};
    // Starting an existing window and id again resets both the period and the due time, counting
    // from now.
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it != s.timers.end())
      *it = timer;
    else
      s.timers.push_back(timer);
  }
  // Wakes a loop that is sleeping toward a later timer, so it works out its timeout again.
  s.Wake();
  return true;
}

void StopTimer(WindowHandle window, uintptr_t id) {
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                [&](const Timer& t) { return t.window == window && t.id == id; }),
                 s.timers.end());
}

void PostQuit(int exit_code) {
  LoopState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.quit = true;
    s.quit_code = exit_code;
  }
  // The wake lets a sleeping loop see the quit, which it then handles once the queue is empty.
  s.Wake();
}

int MessageLoopWakeFd() {
  return State().wake_read;
}

bool RunPendingWork(int* exit_code, int* wait_ms) {
  LoopState& s = State();
  // Emptied before the state is read: a post after this point writes to the pipe again, so a
  // caller that polls the wake descriptor next never sleeps on pending work.
  s.DrainWake();
  WindowProc proc = nullptr;
  Posted posted = {};
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // One item per call, in this order: the oldest queued message, then a pending quit, then the
    // earliest due timer.
    if (!s.queue.empty()) {
      posted = s.queue.front();
      s.queue.pop_front();
      // Looked up again here because the window may have been destroyed after the post.
      WindowEntry* entry = FindEntry(s, posted.window);
      if (entry == nullptr)
        return true;  // its window is gone: dropped
      proc = entry->proc;
    } else if (s.quit) {
      // As with WM_QUIT: after the posted messages, before any timer.
      s.quit = false;
      *exit_code = s.quit_code;
      return false;
    } else {
      Clock::time_point now = Clock::now();
      // The earliest timer of all windows. Of several with the same due time, min_element picks
      // the first one stored.
      auto due = std::min_element(s.timers.begin(), s.timers.end(),
                                  [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (due != s.timers.end() && due->due <= now) {
        // Like WM_TIMER, a late timer fires once, not once per missed period.
        due->due = now + due->period;
        // For example, with a 30 ms period a timer found 100 ms late fires once here and is next
        // due 30 ms from now.
        posted = {due->window, kMsgTimer, due->id, 0};
        WindowEntry* entry = FindEntry(s, due->window);
        // A missing entry leaves |proc| null: the timer is still rescheduled, but nothing is
        // called.
        proc = entry != nullptr ? entry->proc : nullptr;
      } else {
        *wait_ms = -1;
        if (due != s.timers.end()) {
          // Rounded down to whole milliseconds but kept at least 1. A timer due in 0.4 ms would
          // round to 0, which callers read as "more work is ready", and they would spin.
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due->due - now);
          *wait_ms = static_cast<int>(std::max<int64_t>(left.count(), 1));
        }
        return true;
      }
    }
  }
  *wait_ms = 0;
  // Runs after the mutex is released, so the procedure may post, start or stop timers, destroy
  // windows or call PostQuit.
  if (proc != nullptr)
    proc(posted.window, posted.message, posted.wparam, posted.lparam);
  return true;
}

// Runs work while some is ready. Otherwise it sleeps in poll on the wake pipe for at most the time
// until the next timer, or with no limit when wait_ms is -1.
int RunMessageLoop() {
  LoopState& s = State();
  while (true) {
    int exit_code = 0;
    int wait_ms = 0;
    if (!RunPendingWork(&exit_code, &wait_ms))
      return exit_code;
    if (wait_ms != 0) {
      struct pollfd p = {s.wake_read, POLLIN, 0};
      poll(&p, 1, wait_ms);
      // Empties whatever woke poll; RunPendingWork drains the pipe again before it reads the
      // state.
      s.DrainWake();
    }
  }
}

}  // namespace message_layer
}  // namespace halvex
