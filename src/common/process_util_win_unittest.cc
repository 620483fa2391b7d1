#include <gtest/gtest.h>

#include "common/command_line.h"
#include "common/file_util.h"
#include "common/process_util.h"
#include "common/strings.h"
#include "support/test_support.h"

namespace halvex {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// An elevated program must not start the client itself: it asks the desktop shell, which
// starts it with the shell's own token. (Wine gives every process an elevated token, so under
// Wine this is the path always taken, and the shell's token is elevated too.)
TEST(RunProgramAsUserTest, AnElevatedCallerHasTheDesktopShellStartTheProgram) {
  test::ScopedTempDir dir;
  // Started directly, the probe has our token and names us as its starter.
  std::u16string direct = dir.Child(u"direct.txt");
  test::Child child;
  ASSERT_TRUE(test::SpawnChild(test::HelperPath(u"elevation_probe"), {direct}, child));
  ASSERT_EQ(test::WaitChild(child, 30000), 0);
  std::vector<std::string> us = test::ReadRecord(direct);
  ASSERT_EQ(us.size(), 2u);
  const bool elevated = us[0] == "elevated";

  std::u16string record = dir.Child(u"probe.txt");
  ASSERT_TRUE(RunProgramAsUser(test::HelperPath(u"elevation_probe"), QuoteArgument(record)))
      << "under Wine: a session that outlived its X display cannot reach its desktop shell; "
         "end it (wineserver -k) before the test";
  ASSERT_TRUE(test::WaitUntil([&] { return FileExists(record); }, 30000));
  std::vector<std::string> lines = test::ReadRecord(record);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Lower(lines[1]), elevated ? "explorer.exe" : Lower(us[1])) << us[0];
}

TEST(RunProgramAsUserTest, AMissingFileIsNotStarted) {
  test::ScopedTempDir dir;
  EXPECT_FALSE(RunProgramAsUser(dir.Child(u"missing.exe"), u""));
  EXPECT_FALSE(RunProgramAsUser(dir.path(), u""));
}

}  // namespace
}  // namespace halvex
