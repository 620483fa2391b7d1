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

#include "duilib/message_loop.h"
#include "duilib/message_loop_posix.h"

namespace DuiLib {

namespace {

using Clock = std::chrono::steady_clock;

struct Posted {
  WindowHandle window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

struct Timer {
  WindowHandle window;
  uintptr_t id;
  std::chrono::milliseconds period;
  Clock::time_point due;
};

struct LoopState {
  std::mutex mutex;
  std::map<WindowHandle, MessageTarget*> windows;
  WindowHandle next_handle = 0x10000;
  std::deque<Posted> queue;
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
  int wake_read = -1;
  int wake_write = -1;

  LoopState() {
    int fds[2];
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

  void DrainWake() {
    char buffer[64];
    while (wake_read >= 0 && read(wake_read, buffer, sizeof(buffer)) > 0) {
    }
  }
};

// Lives for the whole process: worker threads may post after the loop ended.
LoopState& State() {
  static LoopState* state = new LoopState();
  return *state;
}

MessageTarget* FindTarget(LoopState& s, WindowHandle window) {
  auto it = s.windows.find(window);
  return it == s.windows.end() ? nullptr : it->second;
}

}  // namespace

WindowHandle CreateMessageWindow(MessageTarget* target) {
  if (target == nullptr)
    return 0;
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  WindowHandle handle = s.next_handle++;
  s.windows[handle] = target;
  return handle;
}

void DestroyMessageWindow(WindowHandle window) {
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.windows.erase(window);
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                [&](const Timer& t) { return t.window == window; }),
                 s.timers.end());
}

bool PostMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  LoopState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (FindTarget(s, window) == nullptr)
      return false;
    s.queue.push_back({window, message, wparam, lparam});
  }
  s.Wake();
  return true;
}

bool IsWindowAlive(WindowHandle window) {
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return FindTarget(s, window) != nullptr;
}

bool StartTimer(WindowHandle window, uintptr_t id, uint32_t period_ms) {
  LoopState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (FindTarget(s, window) == nullptr)
      return false;
    auto period = std::chrono::milliseconds(std::max<uint32_t>(period_ms, 1));
    Timer timer = {window, id, period, Clock::now() + period};
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it != s.timers.end())
      *it = timer;
    else
      s.timers.push_back(timer);
  }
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
  s.Wake();
}

int MessageLoopWakeFd() {
  return State().wake_read;
}

bool RunPendingWork(int* exit_code, int* wait_ms) {
  LoopState& s = State();
  MessageTarget* target = nullptr;
  Posted posted = {};
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.queue.empty()) {
      posted = s.queue.front();
      s.queue.pop_front();
      target = FindTarget(s, posted.window);
      if (target == nullptr)
        return true;  // its window is gone: dropped
    } else if (s.quit) {
      // As with WM_QUIT: after the posted messages, before any timer.
      s.quit = false;
      *exit_code = s.quit_code;
      return false;
    } else {
      Clock::time_point now = Clock::now();
      auto due = std::min_element(s.timers.begin(), s.timers.end(),
                                  [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (due != s.timers.end() && due->due <= now) {
        // Like WM_TIMER, a late timer fires once, not once per missed period.
        due->due = now + due->period;
        posted = {due->window, kMsgTimer, due->id, 0};
        target = FindTarget(s, due->window);
      } else {
        *wait_ms = -1;
        if (due != s.timers.end()) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due->due - now);
          *wait_ms = static_cast<int>(std::max<int64_t>(left.count(), 1));
        }
        return true;
      }
    }
  }
  *wait_ms = 0;
  if (target != nullptr)
    target->HandleMessage(posted.message, posted.wparam, posted.lparam);
  return true;
}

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
      s.DrainWake();
    }
  }
}

}  // namespace DuiLib
