// The process and environment helpers every other test leans on, on both targets: what a
// started child receives, where its output goes, and that nothing outlives its owner.

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/paths.h"
#include "common/strings.h"
#include "support/text_order.h"

namespace halvex {
namespace test {
namespace {

constexpr char kRecordVariable[] = "HALVEX_RECORD_FILE";

TEST(SpawnChildTest, TheChildGetsItsArgumentsAndTheEnvironment) {
  ScopedTempDir dir;
  const std::vector<std::u16string> args = {u"plain", u"two words", u"say \"hi\"", u"C:\\a b\\",
                                            u""};
  const std::vector<std::string> expected = {"plain", "two words", "say \"hi\"", "C:\\a b\\", ""};
  struct Case {
    const char* name;
    bool through_options;  // else inherited from ours
  } cases[] = {{"options", true}, {"inherited", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string record = dir.Child(Utf8ToWide(c.name));
    // The options win over a value of our own.
    ScopedEnv ours(kRecordVariable,
                   c.through_options ? WideToUtf8(dir.Child(u"wrong")) : WideToUtf8(record));
    SpawnOptions options;
    if (c.through_options)
      options.env[kRecordVariable] = WideToUtf8(record);
    Child child;
    ASSERT_TRUE(SpawnChild(HelperPath(u"arg_recorder"), args, child, options));
    EXPECT_NE(child.pid, 0u);
    EXPECT_EQ(WaitChild(child, 30000), 0);
    EXPECT_EQ(child.pid, 0u);  // collected
    EXPECT_EQ(ReadRecord(record), expected);
  }
  std::string unused;
  EXPECT_FALSE(ReadFileBytes(dir.Child(u"wrong"), unused));
}

TEST(SpawnChildTest, OutputGoesToTheGivenFile) {
  ScopedTempDir dir;
  SpawnOptions options;
  options.output = dir.Child(u"out.txt");
  Child child;
  // The helper lists the processes running this test program: this one.
  ASSERT_TRUE(SpawnChild(HelperPath(u"find_processes"), {GetModulePath()}, child, options));
  ASSERT_EQ(WaitChild(child, 30000), 0);
  std::string out;
  ASSERT_TRUE(ReadFileBytes(options.output, out));
  EXPECT_EQ(SplitLines(out), std::vector<std::string>{std::to_string(OwnPid())});
}

TEST(SpawnChildTest, AChildIsEndedWithItsOwnerAndMissingProgramsDoNotStart) {
  ScopedTempDir dir;
  std::u16string record = dir.Child(u"record");
  uint32_t pid = 0;
  {
    Child child;
    ASSERT_TRUE(SpawnChild(HelperPath(u"test_child"), {record}, child));
    ASSERT_TRUE(WaitUntil([&] { return !ReadRecord(record).empty(); }, 30000));
    pid = static_cast<uint32_t>(std::strtoul(ReadRecord(record)[0].c_str(), nullptr, 10));
    EXPECT_EQ(pid, child.pid);
    EXPECT_TRUE(ProcessRunning(pid));
    EXPECT_EQ(WaitChild(child, 0), kStillRunning);
    Child moved = std::move(child);
    EXPECT_EQ(child.pid, 0u);
    EXPECT_EQ(moved.pid, pid);
  }
  EXPECT_FALSE(ProcessRunning(pid));

  Child missing;
  EXPECT_FALSE(SpawnChild(dir.Child(u"no-such-program"), {}, missing));
  EXPECT_EQ(WaitChild(missing, 0), kStillRunning);
}

TEST(ScopedEnvTest, SetsOrRemovesAVariableAndPutsBackWhatWasThere) {
  const char kName[] = "HALVEX_TEST_SCOPED_ENV";
  ASSERT_EQ(GetEnv(kName), std::nullopt);
  {
    ScopedEnv outer(kName, "outer value");
    EXPECT_EQ(GetEnv(kName), "outer value");
    {
      ScopedEnv removed(kName, std::nullopt);
      EXPECT_EQ(GetEnv(kName), std::nullopt);
      EXPECT_EQ(GetEnvOr(kName, "fallback"), "fallback");
    }
    EXPECT_EQ(GetEnv(kName), "outer value");
    {
      ScopedEnv replaced(kName, "\xE6\x9B\xB4\xE6\x96\xB0 = x");
      EXPECT_EQ(GetEnv(kName), "\xE6\x9B\xB4\xE6\x96\xB0 = x");
    }
    EXPECT_EQ(GetEnvOr(kName, "fallback"), "outer value");
  }
  EXPECT_EQ(GetEnv(kName), std::nullopt);
}

// A part must come after the end of the one before: an overlap, a repeat that appears only
// once, or the right words in the wrong order are all refused.
TEST(InOrderTest, FindsEachPartAfterTheOneBefore) {
  const std::string text = "step 1\nabcab\nstep 2\n\xE6\x9B\xB4\xE6\x96\xB0\n";
  struct Case {
    std::vector<std::string> parts;
    bool in_order;
  } cases[] = {
      {{}, true},
      {{"step 1", "step 2"}, true},
      {{"step 2", "step 1"}, false},
      {{"ab", "ab"}, true},
      {{"abc", "cab"}, false},  // shares the "c"
      {{"step 2", "step 2"}, false},
      {{"step 1", "\xE6\x9B\xB4\xE6\x96\xB0"}, true},
      {{"missing"}, false},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& part : c.parts)
      name += "[" + part + "]";
    SCOPED_TRACE(name);
    EXPECT_EQ(static_cast<bool>(InOrder(text, c.parts)), c.in_order);
  }
  EXPECT_NE(std::string(InOrder(text, {"step 1", "missing"}).message()).find("\"missing\""),
            std::string::npos);
}

}  // namespace
}  // namespace test
}  // namespace halvex
