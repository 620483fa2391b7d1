/*
 * Tests the message layer only through its public calls, with each test running RunMessageLoop on
 * its own thread. They cover per-thread ordering of posts from several threads, drops for
 * destroyed and unknown windows, repeating and one-shot timers, and a quit that waits for earlier
 * posts. Every test guards its loop with a Deadline window, whose timer quits with 99, so a
 * failing test ends instead of hanging.
 */
#include "message/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace halvex {
namespace message_layer {
namespace {

constexpr uint32_t kMsgData = kMsgUser + 1;
constexpr uint32_t kMsgDone = kMsgUser + 2;

// Records what reaches it and lets each test react on the loop's thread.
class Recorder : public MessageTarget {
 public:
  struct Message {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
  };
  // The window is created in the constructor and destroyed in the destructor, so a Recorder's
  // lifetime is its window's lifetime.
  Recorder() : window(CreateMessageWindow(this)) {}
  ~Recorder() override { DestroyMessageWindow(window); }
  void HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    received.push_back({message, wparam, lparam});
    if (on_message)
      on_message(message, wparam, lparam);
  }
  size_t Count(uint32_t message) const {
    size_t n = 0;
    for (const Message& m : received)
      n += m.message == message;
    return n;
  }

  WindowHandle window;
  std::vector<Message> received;
  // Runs after the message is recorded, on the loop's thread. Tests use it to stop timers or call
  // PostQuit from inside a handler.
  std::function<void(uint32_t, uintptr_t, intptr_t)> on_message;
};

// Ends the loop after |ms| even when a test goes wrong, so no test hangs.
class Deadline : public MessageTarget {
 public:
  explicit Deadline(uint32_t ms) : window_(CreateMessageWindow(this)) {
    // Timer id 1 on its own window. It is never stopped, but its first tick already ends the loop.
    StartTimer(window_, 1, ms);
  }
  ~Deadline() override { DestroyMessageWindow(window_); }
  void HandleMessage(uint32_t message, uintptr_t, intptr_t) override {
    if (message == kMsgTimer) {
      expired = true;
      PostQuit(99);
    }
  }
  bool expired = false;

 private:
  WindowHandle window_;
};

TEST(MessageLoopTest, MessagesFromManyThreadsArriveInOrderPerThread) {
  Recorder recorder;
  ASSERT_NE(recorder.window, WindowHandle{0});
  Deadline deadline(20000);
  const int kThreads = 3, kEach = 2000;
  int done = 0;
  // Quits only once all three kMsgDone messages have arrived. Each thread posts its kMsgDone after
  // its 2000 data posts, so all 6000 data messages have been handled before the quit.
  recorder.on_message = [&](uint32_t message, uintptr_t, intptr_t) {
    if (message == kMsgDone && ++done == kThreads)
      PostQuit(7);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(PostMessageTo(recorder.window, kMsgData, t, i));
      PostMessageTo(recorder.window, kMsgDone, t, 0);
    });
  }
  EXPECT_EQ(RunMessageLoop(), 7);
  for (auto& th : threads)
    th.join();
  ASSERT_FALSE(deadline.expired);
  std::vector<intptr_t> next(kThreads, 0);
  for (const auto& m : recorder.received) {
    if (m.message != kMsgData)
      continue;
    // wparam carries the thread index and lparam that thread's sequence number, so each thread's
    // messages must arrive as 0, 1, 2 and so on, with no gap or swap.
    EXPECT_EQ(m.lparam, next[m.wparam]);
    next[m.wparam] = m.lparam + 1;
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(next[t], kEach);
}

TEST(MessageLoopTest, DestroyedOrUnknownWindowsReceiveNothing) {
  WindowHandle gone;
  {
    Recorder recorder;
    gone = recorder.window;
    EXPECT_TRUE(IsWindowAlive(gone));
  }
  EXPECT_FALSE(IsWindowAlive(gone));
  EXPECT_FALSE(PostMessageTo(gone, kMsgData, 1, 2));
  EXPECT_FALSE(IsWindowAlive(0));
  EXPECT_FALSE(PostMessageTo(0, kMsgData, 1, 2));
  // A destroyed handle refuses timers as well as posts.
  EXPECT_FALSE(StartTimer(gone, 5, 10));

  // A message already queued for a window that is destroyed before the loop gets to it.
  Recorder survivor;
  auto doomed = std::make_unique<Recorder>();
  ASSERT_TRUE(PostMessageTo(doomed->window, kMsgData, 0, 0));
  // The message queued for this window stays in the queue after the destroy. The loop must drop it
  // and go on to the survivor's message, which quits.
  doomed.reset();
  PostMessageTo(survivor.window, kMsgDone, 0, 0);
  survivor.on_message = [](uint32_t, uintptr_t, intptr_t) { PostQuit(0); };
  Deadline deadline(10000);
  EXPECT_EQ(RunMessageLoop(), 0);
  EXPECT_FALSE(deadline.expired);
}

TEST(MessageLoopTest, TimersRepeatUntilStoppedAndOneShotsFireOnce) {
  Recorder recorder;
  Deadline deadline(20000);
  int ticks_repeat = 0, ticks_once = 0;
  recorder.on_message = [&](uint32_t message, uintptr_t id, intptr_t) {
    if (message != kMsgTimer)
      return;
    if (id == 100) {
      StopTimer(recorder.window, 100);  // one shot, as the update flow uses them
      ++ticks_once;
    } else if (id == 101 && ++ticks_repeat == 3) {
      StopTimer(recorder.window, 101);
      // 150 ms gives timer 100, with its 20 ms period, several periods in which a StopTimer that
      // failed to work would show up as a second tick.
      StartTimer(recorder.window, 102, 150);  // quit a little later: 100 must not come again
    } else if (id == 102) {
      StopTimer(recorder.window, 102);
      PostQuit(3);
    }
  };
  ASSERT_TRUE(StartTimer(recorder.window, 100, 20));
  ASSERT_TRUE(StartTimer(recorder.window, 101, 30));
  EXPECT_EQ(RunMessageLoop(), 3);
  EXPECT_FALSE(deadline.expired);
  EXPECT_EQ(ticks_once, 1);
  EXPECT_EQ(ticks_repeat, 3);
}

TEST(MessageLoopTest, QuitComesAfterTheMessagesPostedBeforeIt) {
  Recorder recorder;
  Deadline deadline(10000);
  for (int i = 0; i < 5; ++i)
    PostMessageTo(recorder.window, kMsgData, 0, i);
  // The quit is posted after five messages. It is only taken once the queue is empty, so all five
  // must be delivered before the loop returns 11.
  PostQuit(11);
  EXPECT_EQ(RunMessageLoop(), 11);
  EXPECT_EQ(recorder.Count(kMsgData), 5u);
}

}  // namespace
}  // namespace message_layer
}  // namespace halvex
