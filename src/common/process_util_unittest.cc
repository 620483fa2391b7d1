/*
 * Tests for the process helpers on every platform: starting a program with quoted parameters,
 * finding and ending processes by bare name with ASCII-only case folding, ending only those run
 * from one folder, the folder comparison behind that, and failures on missing files. The fixture
 * tests copy the helper child under their own name, start it and read the record file it writes,
 * then end what they started.
 */
#include "common/process_util.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/file_util.h"
#include "common/platform.h"
#include "common/strings.h"
#include "support/process_fixture.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::ChildProcessTest;

TEST_F(ChildProcessTest, RunProgramPassesTheParametersSplitByTheWindowsRules) {
  std::u16string exe = CopyChild(u"hxargs");
  std::u16string record = dir_.Child(u"args.txt");
  ASSERT_TRUE(RunProgram(exe, u"\"" + record + u"\" plain \"two words\" say\\\"hi\\\" \"\""));
  std::vector<std::string> lines = WaitForRecord(record);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "plain");
  EXPECT_EQ(lines[2], "two words");
  EXPECT_EQ(lines[3], "say\"hi\"");
  EXPECT_EQ(lines[4], "");
  EXPECT_TRUE(KillProcessByName(GetFileNamePart(exe)));
}

TEST_F(ChildProcessTest, FindsAndKillsEveryProcessOfTheNameIgnoringAsciiCaseOnly) {
  std::u16string exe = CopyChild(u"hxkill");
  std::u16string name = GetFileNamePart(exe);
  std::vector<ProcessId> started;
  // Two processes under one name, so a search must report both.
  for (int i = 0; i < 2; ++i) {
    started.push_back(StartAndReadPid(exe, dir_.Child(u"rec" + Utf8ToWide(std::to_string(i)))));
    ASSERT_NE(started.back(), 0u);
  }

  struct Case {
    std::u16string query;
    size_t expected;
  } cases[] = {
      {name, 2},
      {ToUpperAscii(name), 2},
      {exe, 0},  // the snapshot holds bare names, never paths
      {name.substr(1), 0},
      {name + u"x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.query));
    // The sentinel shows that the search appends rather than clearing. For the upper-case query,
    // the list must hold three ids with 4242 still first.
    std::vector<ProcessId> ids = {4242};  // the search appends
    ASSERT_TRUE(FindProcessIds(c.query, ids));
    ASSERT_EQ(ids.size(), c.expected + 1);
    EXPECT_EQ(ids[0], 4242u);
    for (ProcessId pid : started) {
      // Only queries expected to match check that both started ids are present.
      if (c.expected) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), pid), ids.end());
      }
    }
  }

  // Ending by the upper-case name checks that termination folds case as the search does.
  EXPECT_TRUE(KillProcessByName(ToUpperAscii(name)));
  // Termination waits for each process to end, so none is left right after the call.
  std::vector<ProcessId> after;
  EXPECT_TRUE(FindProcessIds(name, after));
  EXPECT_TRUE(after.empty());
  for (ProcessId pid : started)
    EXPECT_FALSE(test::ProcessRunning(pid)) << pid;
}

TEST_F(ChildProcessTest, CaseFoldingStopsAtAscii) {
  // U+00E9 and U+00C9 are a case pair outside ASCII: the names differ.
  std::u16string exe = CopyChild(u"hx\u00e9");
  std::u16string name = GetFileNamePart(exe);
  ASSERT_NE(StartAndReadPid(exe, dir_.Child(u"rec")), 0u);

  std::u16string other_case = name;
  // Swapping é for É changes only a non-ASCII letter, so the search must miss.
  std::replace(other_case.begin(), other_case.end(), u'\u00e9', u'\u00c9');
  std::vector<ProcessId> ids;
  ASSERT_TRUE(FindProcessIds(other_case, ids));
  EXPECT_TRUE(ids.empty());
  // ToUpperAscii leaves é as it is and raises only the ASCII letters, so this finds the one
  // process.
  ASSERT_TRUE(FindProcessIds(ToUpperAscii(name), ids));
  EXPECT_EQ(ids.size(), 1u);
  KillProcessByName(name);
}

// Two copies of the product under one name: one in the folder being updated, one in a folder
// whose name merely starts the same way. Only the first is ended.
TEST_F(ChildProcessTest, KillsOnlyTheProcessesOfTheGivenFolder) {
  std::u16string app = dir_.Child(u"App");
  std::u16string app2 = dir_.Child(u"App2");
  ASSERT_TRUE(CreateFolder(app));
  ASSERT_TRUE(CreateFolder(app2));
  std::u16string name = GetFileNamePart(CopyChild(u"hxfolder"));
  std::vector<ProcessId> in_app, in_app2;
  for (int i = 0; i < 2; ++i) {
    std::u16string index = Utf8ToWide(std::to_string(i));
    // Each pass starts one process in App and one in App2. The file is copied only on the first
    // pass, so both processes in a folder run the same file.
    for (auto [folder, pids] : {std::make_pair(app, &in_app), std::make_pair(app2, &in_app2)}) {
      std::u16string exe = folder + kPathSeparator + name;
      if (i == 0) {
        ASSERT_TRUE(test::CopyFileTo(test::HelperPath(u"test_child"), exe));
      }
      pids->push_back(StartAndReadPid(exe, folder + kPathSeparator + u"rec" + index));
      ASSERT_NE(pids->back(), 0u);
    }
  }
  // The folder kill depends on the reported program path sitting directly in App.
  for (ProcessId pid : in_app) {
    std::u16string program;
    ASSERT_TRUE(GetProcessProgramPath(pid, program));
    EXPECT_TRUE(IsFileInFolder(program, app)) << WideToUtf8(program);
  }

  // Named with a trailing separator: the same folder.
  EXPECT_TRUE(KillProcessByNameInFolder(name, app + kPathSeparator));
  for (ProcessId pid : in_app)
    EXPECT_FALSE(test::ProcessRunning(pid)) << pid;
  for (ProcessId pid : in_app2)
    EXPECT_TRUE(test::ProcessRunning(pid)) << pid;
  // A folder that holds none of them ends nothing either.
  EXPECT_TRUE(KillProcessByNameInFolder(name, dir_.path()));
  // The parent of both folders holds none of the programs directly, and a file in a subfolder is
  // not in the folder (see the "bin" case below).
  for (ProcessId pid : in_app2)
    EXPECT_TRUE(test::ProcessRunning(pid)) << pid;
  EXPECT_TRUE(KillProcessByNameInFolder(name, app2));
  for (ProcessId pid : in_app2)
    EXPECT_FALSE(test::ProcessRunning(pid)) << pid;
}

TEST(IsFileInFolderTest, ComparesFoldersAsThePlatformDoes) {
#ifdef _WIN32
  // Only the last case depends on this: Windows folds case when it compares folders, and other
  // platforms do not.
  constexpr bool kIgnoresCase = true;
  const std::u16string root = u"C:\\";
#else
  constexpr bool kIgnoresCase = false;
  const std::u16string root = u"/";
#endif
  const std::u16string sep = kPathSeparator;
  struct Case {
    std::u16string path;
    std::u16string folder;
    bool inside;
  };
  // A trailing separator on the folder still matches, and a folder sharing a prefix does not. A
  // subfolder does not count, an empty folder never matches, and a path ending in a separator
  // names no file.
  const Case cases[] = {
      {root + u"App" + sep + u"Halvex", root + u"App", true},
      {root + u"App" + sep + u"Halvex", root + u"App" + sep, true},
      {root + u"App2" + sep + u"Halvex", root + u"App", false},
      {root + u"App" + sep + u"Halvex", root + u"App2", false},
      {root + u"App" + sep + u"bin" + sep + u"Halvex", root + u"App", false},
      {root + u"Halvex", root + u"App", false},
      {root + u"App" + sep + u"Halvex", u"", false},
      {root + u"App" + sep, root + u"App", false},
      {root + u"APP" + sep + u"Halvex", root + u"app", kIgnoresCase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path) + " in " + WideToUtf8(c.folder));
    EXPECT_EQ(IsFileInFolder(c.path, c.folder), c.inside);
  }
}

TEST(KillProcessByNameTest, NothingToKillIsStillSuccess) {
  // Finding nothing to end is success, not failure.
  EXPECT_TRUE(KillProcessByName(u"no-such-program-4f1c2d.exe"));
  std::vector<ProcessId> ids;
  EXPECT_TRUE(FindProcessIds(u"no-such-program-4f1c2d.exe", ids));
  EXPECT_TRUE(ids.empty());
}

TEST(RunProgramTest, MissingFileFailsWithoutAnyDialog) {
  test::ScopedTempDir dir;
  EXPECT_FALSE(RunProgram(dir.Child(u"missing") + kExeSuffix, u""));
  EXPECT_FALSE(RunProgram(dir.Child(u"missing") + kExeSuffix, u"a b"));
  EXPECT_FALSE(RunProgramAsAdmin(dir.Child(u"missing") + kExeSuffix, u""));
  // An empty file name fails as well.
  EXPECT_FALSE(RunProgram(u"", u""));
}

}  // namespace
}  // namespace halvex
