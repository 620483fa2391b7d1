#include "single_instance/instance_guard.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/file_util.h"
#include "common/strings.h"
#include "support/guard_block.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::Child;

// Names of our own for each test, so no real updater or launcher and no other test run meets
// these objects.
class InstanceGuardTest : public ::testing::Test {
 protected:
  InstanceGuardTest() {
    static int counter = 0;
    std::u16string suffix =
        Utf8ToWide(std::to_string(test::OwnPid()) + "x" + std::to_string(++counter));
    mutex_ = u"HalvexTestMutex" + suffix;
    memory_ = u"HalvexTestMemory" + suffix;
    names_ = {mutex_.c_str(), memory_.c_str()};
  }
  // Starts a guard holder; returns its exit code when it ends within 10 s (it could not take
  // or use the guard), or kStillRunning once it reports that it holds the guard.
  int StartHolder(const InstanceGuardNames& names, const char* window, const char* state) {
    static int counter = 0;
    std::u16string ready = dir_.Child(u"ready" + Utf8ToWide(std::to_string(++counter)));
    Child child;
    EXPECT_TRUE(test::SpawnChild(
        test::HelperPath(u"guard_holder"),
        {names.mutex, names.memory, Utf8ToWide(window), Utf8ToWide(state), ready}, child));
    int code = test::kStillRunning;
    bool done = test::WaitUntil(
        [&] {
          if (FileExists(ready))
            return true;
          code = test::WaitChild(child, 0);
          return code != test::kStillRunning;
        },
        10000);
    EXPECT_TRUE(done);
    if (code == test::kStillRunning)
      children_.push_back(std::move(child));
    return code;
  }

  test::ScopedTempDir dir_;
  test::ScopedGuardFolder folder_;
  std::u16string mutex_, memory_;
  InstanceGuardNames names_;
  std::vector<Child> children_;  // holders still running; killed when the test ends
};

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST_F(InstanceGuardTest, HolderWritesTheBlockByteForByte) {
  ASSERT_EQ(StartHolder(names_, "0x80001234", "1"), test::kStillRunning);
  std::string block;
  ASSERT_TRUE(test::ReadGuardBlock(names_, block));
  ASSERT_EQ(block.size(), kGuardBlockSize);
  EXPECT_EQ(Le32(block, 0), 8024u);
  EXPECT_EQ(Le32(block, 4), 1u);
  EXPECT_EQ(Le32(block, 8), children_.back().pid);
  // The handle has its top bit set, so it is stored sign-extended.
  EXPECT_EQ(block.substr(12, 8), std::string("\x34\x12\x00\x80\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(Le32(block, 20), 1u);
  EXPECT_EQ(block.substr(24), std::string(kGuardBlockSize - 24, '\0'));

  GuardWindow window = 7;
  int32_t state = 0;
  ASSERT_TRUE(ReadPublishedWindow(names_, window, state));
  EXPECT_EQ(window, GuardWindow{0x80001234});
  EXPECT_EQ(state, 1);
}

TEST_F(InstanceGuardTest, SecondCopySeesTheGuardAndADeadHolderFreesIt) {
  ASSERT_EQ(StartHolder(names_, "0", "0"), test::kStillRunning);
  EXPECT_EQ(StartHolder(names_, "0", "0"), 3);  // "exists"
  EXPECT_FALSE(AcquireInstanceGuard(names_));
  EXPECT_FALSE(HoldsInstanceGuard());
  // A second copy finds no window published yet: nothing to raise, and it must end.
  static GuardWindow raised;
  raised = 0;
  auto record = [](GuardWindow window) { raised = window; };
  EXPECT_FALSE(TakeGuardOrHandOver(names_, record));
  EXPECT_EQ(raised, GuardWindow{0});

  // The holder dies without any chance to clean up.
  test::KillChild(children_.front());
  children_.erase(children_.begin());
  ASSERT_EQ(StartHolder(names_, "0x1234", "0"), test::kStillRunning);
  std::string block;
  ASSERT_TRUE(test::ReadGuardBlock(names_, block));
  EXPECT_EQ(Le32(block, 8), children_.back().pid);  // written anew by the new holder
  EXPECT_EQ(Le32(block, 12), 0x1234u);
  // Now there is a window to hand over to.
  EXPECT_FALSE(TakeGuardOrHandOver(names_, record));
  EXPECT_EQ(raised, GuardWindow{0x1234});
}

TEST_F(InstanceGuardTest, DifferentNamesDoNotInterfere) {
  std::u16string other_mutex = mutex_ + u"b", other_memory = memory_ + u"b";
  InstanceGuardNames other = {other_mutex.c_str(), other_memory.c_str()};
  EXPECT_EQ(StartHolder(names_, "0x10", "0"), test::kStillRunning);
  EXPECT_EQ(StartHolder(other, "0x20", "0"), test::kStillRunning);
  GuardWindow window = 0;
  int32_t state = 0;
  ASSERT_TRUE(ReadPublishedWindow(other, window, state));
  EXPECT_EQ(window, GuardWindow{0x20});
  ASSERT_TRUE(ReadPublishedWindow(names_, window, state));
  EXPECT_EQ(window, GuardWindow{0x10});
}

TEST_F(InstanceGuardTest, NothingToReadOrWriteWithoutAHolder) {
  GuardWindow window = 99;
  int32_t state = 5;
  EXPECT_FALSE(ReadPublishedWindow(names_, window, state));
  EXPECT_EQ(window, GuardWindow{0});
  EXPECT_FALSE(PublishWindow(names_, 1, 1));
}

TEST(GuardBlockTest, LayoutHelpersRoundTrip) {
  std::vector<uint8_t> block(kGuardBlockSize, 0xAA);
  InitialiseGuardBlock(block.data(), 0x01020304);
  WriteGuardWindow(block.data(), 0xFFFFFFFE, -3);
  GuardWindow window = 0;
  int32_t state = 0;
  ReadGuardWindow(block.data(), window, state);
  EXPECT_EQ(window, GuardWindow{0xFFFFFFFE});
  EXPECT_EQ(state, -3);
  EXPECT_EQ(block[8], 0x04);
  EXPECT_EQ(block[19], 0xFF);
  EXPECT_EQ(block[kGuardBlockSize - 1], 0);
}

}  // namespace
}  // namespace halvex
