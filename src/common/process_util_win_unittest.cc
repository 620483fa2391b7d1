#include <windows.h>

#include <gtest/gtest.h>

#include "common/command_line.h"
#include "common/file_util.h"
#include "common/process_util.h"
#include "common/strings.h"
#include "common/win_util.h"
#include "support/test_support.h"

namespace halvex {
namespace {

bool OwnTokenElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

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
  std::u16string record = dir.Child(u"probe.txt");
  ASSERT_TRUE(RunProgramAsUser(test::HelperPath(u"elevation_probe"), QuoteArgument(record)));
  ASSERT_TRUE(test::WaitUntil([&] { return FileExists(record); }, 30000));
  std::vector<std::string> lines = test::ReadRecord(record);
  ASSERT_EQ(lines.size(), 2u);
  std::string own_name;
  {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    std::u16string own = FromWide(path);
    own_name = WideToUtf8(own.substr(own.find_last_of(u"\\/") + 1));
  }
  EXPECT_EQ(Lower(lines[1]), OwnTokenElevated() ? "explorer.exe" : Lower(own_name));
}

TEST(RunProgramAsUserTest, AMissingFileIsNotStarted) {
  test::ScopedTempDir dir;
  EXPECT_FALSE(RunProgramAsUser(dir.Child(u"missing.exe"), u""));
  EXPECT_FALSE(RunProgramAsUser(dir.path(), u""));
}

}  // namespace
}  // namespace halvex
