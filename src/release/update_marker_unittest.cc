/*
 * Tests the update marker through its public functions only, each test in a fresh temporary folder
 * that stands for the installation. One test drives Begin, RecordCreated and Finish the way the
 * update thread does. The others write "update.pending" by hand, always starting with the header
 * line "halvex update marker 1". They then check what ReadCreatedPaths accepts, what
 * RemoveCreatedAndMarker deletes, and when HasInterruptedUpdate reports an interrupted extraction.
 */
#include "release/update_marker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "support/test_support.h"

namespace halvex {
namespace {

class UpdateMarkerTest : public ::testing::Test {
 protected:
  void SetUp() override { install_ = dir_.path(); }
  // Joins with "/", so expected lists built with Path match what ReadCreatedPaths returns: the
  // installation folder, "/", then the relative part as the marker stores it.
  std::u16string Path(const std::u16string& relative) const { return install_ + u"/" + relative; }
  void Write(const std::u16string& relative, const std::string& bytes) {
    ASSERT_TRUE(test::WriteFileBytes(Path(relative), bytes));
  }

  test::ScopedTempDir dir_;
  std::u16string install_;
};

TEST_F(UpdateMarkerTest, NotesCreatedPathsAndGoesWhenFinished) {
  UpdateDescriptor release;
  release.version = u"2.0";
  release.id = 7;
  UpdateMarker marker;
  ASSERT_TRUE(marker.Begin(install_, release));
  EXPECT_TRUE(FileExists(UpdateMarkerPathFor(install_)));
  EXPECT_TRUE(marker.RecordCreated(Path(u"new")));
  EXPECT_TRUE(marker.RecordCreated(install_ + u"\\new\\file.txt"));  // either separator
  // The refused path begins with the installation folder's text but names a sibling folder, so the
  // check is by path component, not by string prefix.
  EXPECT_FALSE(marker.RecordCreated(dir_.path() + u"-elsewhere/file.txt"));
  // The path recorded with backslashes comes back with its backslashes kept; only the join after
  // the installation folder uses "/".
  EXPECT_EQ(ReadCreatedPaths(install_),
            (std::vector<std::u16string>{Path(u"new"), Path(u"new\\file.txt")}));
  marker.Finish();
  EXPECT_FALSE(FileExists(UpdateMarkerPathFor(install_)));
}

// The marker is data on disk that anybody with access to the folder could have written: what
// it lists is only ever removed inside the installation.
TEST_F(UpdateMarkerTest, ListedPathsStayInsideTheInstallation) {
  Write(u"update.pending",
        "halvex update marker 1\n"
        "created: ok.txt\n"
        "created: ../outside.txt\n"
        "created: /etc/passwd\n"
        "created: C:\\Windows\\win.ini\n"
        "created: sub/../../outside.txt\n"
        "created: .../outside.txt\n"
        "created: sub/..\n"
        "created: sub/./ok2.txt\n"
        "created: \n"
        "not a created line\n"
        "created: cut-off-by-the-kill.txt");
  // Only two lines survive. The rest are dropped: parent steps (also hidden behind "sub/"),
  // absolute and drive paths, "...", a path that resolves to the installation itself, an empty
  // name, a line without "created: ", and a last line with no newline.
  EXPECT_EQ(ReadCreatedPaths(install_),
            (std::vector<std::u16string>{Path(u"ok.txt"), Path(u"sub/./ok2.txt")}));
}

TEST_F(UpdateMarkerTest, RemovesWhatTheInterruptedUpdateCreatedThenItself) {
  Write(u"old.txt", "old");
  ASSERT_TRUE(CreateFolder(Path(u"new/deeper")));
  Write(u"new/deeper/a.txt", "a");
  Write(u"new/b.txt", "b");
  ASSERT_TRUE(CreateFolder(Path(u"kept")));
  Write(u"kept/someone-elses.txt", "not ours");
  // "new" is listed before its contents and removal goes newest first, so the files go, then
  // "new/deeper", then "new". "kept" still holds an unlisted file, so it stays. The missing
  // "never-made.txt" does not stop the rest.
  Write(u"update.pending",
        "halvex update marker 1\n"
        "created: new\n"
        "created: new/deeper\n"
        "created: new/deeper/a.txt\n"
        "created: new/b.txt\n"
        "created: kept\n"
        "created: never-made.txt\n");
  RemoveCreatedAndMarker(install_);
  EXPECT_FALSE(FileExists(Path(u"new/b.txt")));
  std::vector<FolderEntry> entries;
  // A failing ListFolder is the sign that the folder no longer exists.
  EXPECT_FALSE(ListFolder(Path(u"new"), entries)) << "the emptied folder should be gone";
  EXPECT_TRUE(FileExists(Path(u"kept/someone-elses.txt"))) << "a folder with files stays";
  EXPECT_TRUE(FileExists(Path(u"old.txt")));
  EXPECT_FALSE(FileExists(UpdateMarkerPathFor(install_)));
}

// A line that leads through a link (or junction) below the installation names nothing of
// the installation's: nothing it points to is removed. A link at a listed path itself goes as
// the link it is.
TEST_F(UpdateMarkerTest, RemovesNothingThroughALink) {
  // The installation is a subfolder, so that "../outside" from inside it reaches a sibling the
  // removal must not touch.
  const std::u16string install = Path(u"inst");
  const std::u16string outside = Path(u"outside");
  ASSERT_TRUE(CreateFolder(install));
  ASSERT_TRUE(CreateFolder(outside + u"/empty"));
  Write(u"outside/secret.txt", "secret");
  Write(u"outside/placed.txt", "placed");
  if (!test::MakeSymbolicLink(install + u"/plugins", "../outside"))
    GTEST_SKIP() << "this system shows no symbolic link to a folder";
  // File links may be refused where folder links work, so the check on leak.txt runs only when one
  // was made.
  const bool file_link = test::MakeSymbolicLink(install + u"/leak.txt", "../outside/placed.txt");
  Write(u"inst/update.pending",
        "halvex update marker 1\n"
        "created: plugins/secret.txt\n"
        "created: plugins/empty\n"
        "created: leak.txt\n");
  const std::map<std::string, std::string> before = test::SnapshotTree(outside);
  RemoveCreatedAndMarker(install);
  EXPECT_EQ(test::SnapshotTree(outside), before);
  std::vector<FolderEntry> entries;
  EXPECT_TRUE(ListFolder(outside + u"/empty", entries)) << "an outside folder was removed";
  if (file_link) {
    EXPECT_FALSE(FileExists(install + u"/leak.txt"));
  }
  EXPECT_FALSE(FileExists(UpdateMarkerPathFor(install)));
}

TEST_F(UpdateMarkerTest, InterruptedOnlyWithMarkerAndBackupTogether) {
  struct Case {
    const char* name;
    bool marker;
    bool backup;
    bool interrupted;
  } const cases[] = {
      {"neither", false, false, false},
      {"backup only: an ordinary backup", false, true, false},
      {"marker only: nothing to restore from", true, false, false},
      {"both", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are cleared first so no case inherits the previous case's files.
    RemoveFile(UpdateMarkerPathFor(install_));
    RemoveFile(BackupPathFor(install_));
    if (c.marker)
      Write(u"update.pending", "halvex update marker 1\n");
    if (c.backup)
      Write(u"main.zip.bak", "PK");
    EXPECT_EQ(HasInterruptedUpdate(install_), c.interrupted);
  }
}

}  // namespace
}  // namespace halvex
