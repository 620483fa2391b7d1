// Linux-only behaviour of the archive component: links, Unix modes, the open archive inside
// the walked tree, and a full disk.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

#include "common/file_util.h"
#include "common/strings.h"
#include "support/test_support.h"
#include "support/zip_test_archive.h"
#include "zip/zip_file.h"
#include "zip/zip_format.h"
#include "zip/zip_writer.h"

namespace halvex {
namespace {

using test::ParsedArchive;

class ZipFilePosixTest : public ::testing::Test {
 protected:
  ~ZipFilePosixTest() override {
    if (mounted_)
      umount2(Native("small").c_str(), MNT_DETACH);
  }

  std::u16string Path(const std::string& relative) const {
    return dir_.path() + u"/" + Utf8ToWide(relative);
  }
  std::string Native(const std::string& relative) const { return WideToUtf8(Path(relative)); }
  void Write(const std::string& relative, const std::string& bytes) {
    test::WriteTree(dir_.path(), {{relative, bytes}});
  }
  std::string Read(const std::string& relative) const {
    std::string bytes;
    test::ReadFileBytes(Path(relative), bytes);
    return bytes;
  }
  mode_t Mode(const std::string& relative) const {
    struct stat st = {};
    lstat(Native(relative).c_str(), &st);
    return st.st_mode & 07777;
  }

  // Runs |body| in a child process that has about 1 MiB of room below the folder "small":
  // a small tmpfs mounted there when we may mount, else a limit on the size of files the
  // child writes. Returns the child's exit code.
  int RunWithLittleRoom(const std::function<int()>& body) {
    EXPECT_TRUE(CreateFolder(Path("small")));
    if (!mounted_)
      mounted_ = mount("tmpfs", Native("small").c_str(), "tmpfs", 0, "size=1m") == 0;
    pid_t pid = fork();
    if (pid == 0) {
      if (!mounted_) {
        struct rlimit limit = {1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      }
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  test::ScopedTempDir dir_;
  bool mounted_ = false;
};

// No link is followed or read: a link to a file is left out like a link to a folder (what it
// points to may lie anywhere and belong to anyone), and dangling links and FIFOs have nothing
// to back up.
TEST_F(ZipFilePosixTest, BacksUpNoLinkAndDoesNotFollowLinkedFolders) {
  Write("tree/real.txt", "real");
  Write("tree/sub/in.txt", "in");
  Write("outside/secret.txt", "outside the tree");
  ASSERT_EQ(symlink("real.txt", Native("tree/link-file").c_str()), 0);
  ASSERT_EQ(symlink("../outside", Native("tree/link-folder").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Native("tree/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(Native("tree/fifo").c_str(), 0644), 0);

  CZipFile zip;
  ASSERT_TRUE(zip.Zip({Path("tree")}, Path("backup.zip")));
  std::vector<std::string> names = test::EntryNames(test::ParseArchiveFile(Path("backup.zip")));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"tree/", "tree/real.txt", "tree/sub/", "tree/sub/in.txt"}));
  ASSERT_TRUE(zip.Unzip(Path("backup.zip"), Path("out"), nullptr));
  EXPECT_EQ(Read("out/tree/real.txt"), "real");
  // Listed by itself, a link is left out too.
  ASSERT_TRUE(zip.Zip({Path("tree/link-file"), Path("tree/link-folder")}, Path("links.zip")));
  EXPECT_TRUE(test::ParseArchiveFile(Path("links.zip")).entries.empty());
}

TEST_F(ZipFilePosixTest, MapsUnixModesToAttributesAndBack) {
  struct Case {
    const char* name;
    mode_t mode;
    uint32_t attributes;
    bool executable_after;
  } const cases[] = {
      {"plain.txt", 0644, 0x81800020, false},
      {"read-only.txt", 0444, 0x81000021, false},  // no owner write: DOS read-only
      {".hidden", 0644, 0x81800022, false},        // a dot name: DOS hidden
      {"tool", 0755, 0x81C00020, true},            // owner execute kept
  };
  std::vector<std::u16string> paths;
  for (const Case& c : cases) {
    Write(std::string("src/") + c.name, c.name);
    ASSERT_EQ(chmod(Native(std::string("src/") + c.name).c_str(), c.mode), 0);
    paths.push_back(Path(std::string("src/") + c.name));
  }
  CZipFile zip;
  ASSERT_TRUE(zip.Zip(paths, Path("backup.zip")));
  ParsedArchive archive = test::ParseArchiveFile(Path("backup.zip"));
  ASSERT_EQ(archive.entries.size(), std::size(cases));
  ASSERT_TRUE(zip.Unzip(Path("backup.zip"), Path("out"), nullptr));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(archive.entries[i].external_attributes, cases[i].attributes);
    EXPECT_EQ((Mode(std::string("out/") + cases[i].name) & S_IXUSR) != 0,
              cases[i].executable_after);
    EXPECT_EQ(Read(std::string("out/") + cases[i].name), cases[i].name);
  }
}

// The extended timestamp holds signed 32-bit seconds and the DOS date starts in 1980: times
// outside are held at the nearest day that fits, keeping the time of day.
TEST_F(ZipFilePosixTest, HoldsTimesWithinWhatTheFieldsCanStore) {
  struct Case {
    const char* name;
    time_t modified;  // UTC
    uint32_t unix_seconds;
    int dos_year;
  } const cases[] = {
      {"old.txt", -142430400, 43200, 1980},       // 1965-06-27 12:00 -> 1970-01-01 12:00
      {"far.txt", 2539425600, 2145873600, 2050},  // 2050-06-21 12:00 -> 2037-12-31 12:00
      {"now.txt", 1700000000, 1700000000, 2023},
  };
  std::vector<std::u16string> paths;
  for (const Case& c : cases) {
    Write(c.name, c.name);
    struct timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Native(c.name).c_str(), times, 0), 0);
    paths.push_back(Path(c.name));
  }
  CZipFile zip;
  ASSERT_TRUE(zip.Zip(paths, Path("backup.zip")));
  ParsedArchive archive = test::ParseArchiveFile(Path("backup.zip"));
  ASSERT_EQ(archive.entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const test::ParsedEntry& e = archive.entries[i];
    EXPECT_EQ(test::Read32(e.local_extra, 5), cases[i].unix_seconds);  // modification
    EXPECT_EQ(test::Read32(e.local_extra, 9), cases[i].unix_seconds);  // access
    EXPECT_EQ(test::Read32(e.extra, 5), cases[i].unix_seconds);
    EXPECT_EQ(1980 + (e.date >> 9), cases[i].dos_year);
    if (cases[i].dos_year == 1980) {
      EXPECT_EQ(e.date, (1 << 5) | 1);  // January 1st
    }
  }
}

// Windows cannot open the archive being written (it is held without sharing); here the same
// file, under any of its names, is refused with the same code.
TEST_F(ZipFilePosixTest, RefusesToAddTheOpenArchiveItself) {
  zip::ZipWriter writer;
  ASSERT_TRUE(writer.Create(Native("a.zip")));
  ASSERT_EQ(link(Native("a.zip").c_str(), Native("hard-link.zip").c_str()), 0);
  EXPECT_EQ(writer.AddFileEntry("a.zip", Native("a.zip")), zip::kSourceUnreadable);
  EXPECT_EQ(writer.AddFileEntry("hard-link.zip", Native("hard-link.zip")), zip::kSourceUnreadable);
  EXPECT_EQ(writer.CloseArchive(), 0u);
}

// An entry whose own path is a link replaces the link itself: the link goes, the new file
// takes its name, and what the link pointed to is untouched.
TEST_F(ZipFilePosixTest, DoesNotFollowALinkPlantedAtAnOutputName) {
  Write("outside.txt", "keep");
  ASSERT_TRUE(CreateFolder(Path("out")));
  ASSERT_EQ(symlink("../outside.txt", Native("out/planted").c_str()), 0);
  ASSERT_TRUE(test::WriteFileBytes(
      Path("in.zip"), test::BuildArchive({{"planted", "overwritten"}, {"ok.txt", "ok"}})));
  CZipFile zip;
  EXPECT_TRUE(zip.Unzip(Path("in.zip"), Path("out"), nullptr));
  EXPECT_EQ(Read("outside.txt"), "keep");
  EXPECT_EQ(Read("out/ok.txt"), "ok");
  EXPECT_EQ(Read("out/planted"), "overwritten");
  struct stat st;
  ASSERT_EQ(lstat(Native("out/planted").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A full disk fails the entry that does not fit and leaves the file it would have replaced
// as it was, and the extraction goes on; nothing outside the destination is touched.
TEST_F(ZipFilePosixTest, ExtractionReportsAFullDisk) {
  ASSERT_TRUE(test::WriteFileBytes(Path("in.zip"),
                                   test::BuildArchive({{"before.txt", "before"},
                                                       {"big.bin", test::RandomBytes(3 << 20, 1)},
                                                       {"after.txt", "after"}})));
  Write("beside.txt", "beside");
  int code = RunWithLittleRoom([&] {
    if (!CreateFolder(Path("small/out")) ||
        !test::WriteFileBytes(Path("small/out/big.bin"), "old big"))
      return 2;
    CZipFile zip;
    return zip.Unzip(Path("in.zip"), Path("small/out"), nullptr) ? 0 : 1;
  });
  EXPECT_EQ(code, 1) << "extraction should report failure";
  EXPECT_EQ(Read("small/out/before.txt"), "before");
  EXPECT_EQ(Read("small/out/after.txt"), "after");
  EXPECT_EQ(Read("small/out/big.bin"), "old big");
  EXPECT_EQ(Read("beside.txt"), "beside");
  EXPECT_EQ(test::ReadTree(dir_.path()).size(), 7u)  // in.zip, beside.txt, small/, out/, 3 files
      << "something was written outside the destination, or a temporary file was left";
}

TEST_F(ZipFilePosixTest, WriterReportsAFullDisk) {
  Write("big.bin", test::RandomBytes(3 << 20, 2));
  Write("small.txt", "small");
  int code = RunWithLittleRoom([&] {
    zip::ZipWriter writer;
    if (!writer.Create(Native("small/backup.zip")))
      return 10;
    if (writer.AddFileEntry("small.txt", Native("small.txt")) != 0)
      return 11;
    if (writer.AddFileEntry("big.bin", Native("big.bin")) != zip::kWriteFailed)
      return 12;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// A backup that does not fit is no backup: Zip says so whether the disk fills while an entry's
// data is written or only while the central directory is.
TEST_F(ZipFilePosixTest, BackupThatDoesNotFitIsReportedAsFailed) {
  // 980 entries of about 1 KiB fill about 1.04 MB of the 1 MiB room with their data, and the
  // central directory (about 62 KB) no longer fits.
  std::vector<std::u16string> many;
  for (int i = 0; i < 980; ++i) {
    std::string name = "many/" + std::to_string(1000 + i) + ".bin";
    Write(name, test::RandomBytes(1000, static_cast<uint32_t>(i + 7)));
  }
  Write("big.bin", test::RandomBytes(3 << 20, 3));
  struct Case {
    const char* name;
    std::vector<std::u16string> paths;
  } const cases[] = {
      {"entry data", {Path("big.bin")}},
      {"central directory", {Path("many")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = RunWithLittleRoom([&] {
      CZipFile zip;
      return zip.Zip(c.paths, Path("small/backup.zip")) ? 0 : 1;
    });
    EXPECT_EQ(code, 1) << "a backup that did not fit was reported as written";
  }
}

// A replaced file takes the mode its entry asks for (an existing file used to keep its own,
// so a package could not make a file executable), and whoever had the old file open keeps
// reading all of the old file.
TEST_F(ZipFilePosixTest, ReplacedFilesTakeTheEntrysModeAndReadersKeepTheOldFile) {
  const mode_t old_mask = umask(022);
  struct Case {
    const char* name;
    mode_t before;  // 0: no such file before
    uint32_t attributes;
    mode_t after;
  } const cases[] = {
      {"now-executable", 0644, 0x81ED0000, 0755},
      {"no-longer-executable", 0755, 0x81A40000, 0644},
      {"new-executable", 0, 0x81ED0000, 0755},
      // Attributes without a Unix mode (a Windows tool) say nothing: the old file's bit stays.
      {"no-unix-mode", 0755, 0x20, 0755},
      {"new-without-unix-mode", 0, 0x20, 0644},
  };
  std::vector<test::CraftedEntry> entries;
  for (const Case& c : cases) {
    if (c.before != 0) {
      Write(std::string("out/") + c.name, std::string(100000, 'o'));
      ASSERT_EQ(chmod(Native(std::string("out/") + c.name).c_str(), c.before), 0);
    }
    entries.push_back({c.name, std::string("new ") + c.name, 8, c.attributes});
  }
  int reader = open(Native("out/now-executable").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(test::WriteFileBytes(Path("in.zip"), test::BuildArchive(entries)));
  CZipFile zip;
  EXPECT_TRUE(zip.Unzip(Path("in.zip"), Path("out"), nullptr));
  umask(old_mask);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Mode(std::string("out/") + c.name), c.after);
    EXPECT_EQ(Read(std::string("out/") + c.name), std::string("new ") + c.name);
  }
  std::string old_bytes(200000, '\0');
  ssize_t got = pread(reader, &old_bytes[0], old_bytes.size(), 0);
  close(reader);
  EXPECT_EQ(got, 100000);
  EXPECT_EQ(old_bytes.substr(0, 100000), std::string(100000, 'o'));
}

// With umask 000 (a root-owned installation updated by a service that clears it) nothing the
// extraction or the backup makes is writable by others: every mode is set explicitly.
TEST_F(ZipFilePosixTest, ModesDoNotDependOnTheUmask) {
  ASSERT_TRUE(test::WriteFileBytes(
      Path("in.zip"), test::BuildArchive({{"plain.txt", "plain", 8, 0x81B60000},  // 0666
                                          {"tool", "tool", 8, 0x81FF0000},        // 0777
                                          {"mine", "mine", 8, 0x81C00000},        // 0700
                                          {"suid", "suid", 8, 0x89ED0000},        // 04755
                                          {"dir/f.txt", "f", 8, 0x81A40000}})));
  // Seen when each new file is about to take its name: its temporary file and the marker.
  struct Seen {
    std::map<std::string, mode_t> modes;
    std::u16string out;
  } seen{{}, Path("out")};
  CZipFile zip;
  zip.context = &seen;
  zip.create_sink = [](void* context, const std::u16string& path) {
    auto* seen = static_cast<Seen*>(context);
    struct stat st;
    // The temporary name carries a number when another file was pending at the time.
    const std::string temporary = WideToUtf8(path) + ".halvex-new";
    for (int n = 0; n < 32; ++n) {
      if (lstat((temporary + (n > 0 ? std::to_string(n) : "")).c_str(), &st) == 0)
        seen->modes[WideToUtf8(GetFileNamePart(path)) + ".halvex-new"] = st.st_mode & 07777;
    }
    if (lstat(WideToUtf8(seen->out + u"/.halvex-extracting").c_str(), &st) == 0)
      seen->modes[".halvex-extracting"] = st.st_mode & 07777;
  };
  const mode_t old_mask = umask(0);
  const bool extracted = zip.Unzip(Path("in.zip"), Path("out"), nullptr);
  const bool backed_up = zip.Zip({Path("out/plain.txt")}, Path("backup.zip"));
  umask(old_mask);
  ASSERT_TRUE(extracted);
  ASSERT_TRUE(backed_up);
  struct Case {
    const char* what;
    std::string mode_of;  // below the test folder, or a name the sink saw
    mode_t mode;
  } const cases[] = {
      {"extracted file", "out/plain.txt", 0644},
      {"extracted executable", "out/tool", 0755},
      {"executable for its owner in the entry", "out/mine", 0755},
      {"set-user-id entry", "out/suid", 0755},
      {"created folder", "out/dir", 0755},
      {"file in a created folder", "out/dir/f.txt", 0644},
      {"destination made for the extraction", "out", 0755},
      {"backup archive", "backup.zip", 0600},
      {"temporary file", "plain.txt.halvex-new", 0644},
      {"temporary file of an executable", "tool.halvex-new", 0755},
      {"extraction marker", ".halvex-extracting", 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode_of.find('/') != std::string::npos || c.mode_of == "out" ||
        c.mode_of == "backup.zip") {
      EXPECT_EQ(Mode(c.mode_of), c.mode);
    } else {
      ASSERT_EQ(seen.modes.count(c.mode_of), 1u);
      EXPECT_EQ(seen.modes[c.mode_of], c.mode);
    }
  }
}

// Killed in the middle (here: when the first new file is about to be put in place), an
// extraction leaves every file either as it was or complete, never half-written; the marker
// and the temporary file it leaves are what RemoveReplacedLeftovers then removes.
TEST_F(ZipFilePosixTest, AKilledExtractionLeavesOldOrNewFilesAndLeftoversThatAreCleanedUp) {
  const std::string large = test::RandomBytes(2 << 20, 3) + test::TextBytes(2 << 20, 4);
  test::WriteTree(Path("out"), {{"1.txt", "old 1"}, {"2.bin", "old 2"}, {"4.txt", "old 4"}});
  ASSERT_TRUE(test::WriteFileBytes(
      Path("in.zip"),
      test::BuildArchive(
          {{"1.txt", "new 1"}, {"2.bin", large}, {"sub/3.new", large}, {"4.txt", "new 4"}})));
  struct Stop {
    std::u16string signal;
  } stop{Path("stopped")};
  pid_t pid = fork();
  if (pid == 0) {
    CZipFile zip;
    zip.context = &stop;
    zip.create_sink = [](void* context, const std::u16string& path) {
      if (GetFileNamePart(path) != u"3.new")
        return;
      test::WriteFileBytes(static_cast<Stop*>(context)->signal, "");
      pause();  // killed here
    };
    zip.Unzip(Path("in.zip"), Path("out"), nullptr);
    _exit(1);
  }
  ASSERT_GT(pid, 0);
  test::Child child;
  child.pid = static_cast<uint32_t>(pid);
  ASSERT_TRUE(test::WaitUntil([&] { return FileExists(Path("stopped")); }, 30000));
  test::KillChild(child);

  // Temporary names may carry a number, and with the second core a later file may have been
  // written ahead as well.
  std::map<std::string, std::string> tree = test::ReadTree(Path("out"));
  std::string temporary;
  for (auto it = tree.begin(); it != tree.end();) {
    if (it->first.find(".halvex-new") == std::string::npos) {
      ++it;
      continue;
    }
    if (it->first.rfind("sub/3.new.halvex-new", 0) == 0)
      temporary = it->second;
    it = tree.erase(it);
  }
  EXPECT_EQ(temporary, large);
  EXPECT_EQ(test::TreeDifference(tree, {{"1.txt", "new 1"},
                                        {"2.bin", large},
                                        {"sub/", ""},
                                        {"4.txt", "old 4"},
                                        {".halvex-extracting", ""}}),
            "");

  EXPECT_TRUE(zip::RemoveReplacedLeftovers(Path("out")));
  EXPECT_EQ(test::ReadTree(Path("out")),
            (std::map<std::string, std::string>{
                {"1.txt", "new 1"}, {"2.bin", large}, {"sub/", ""}, {"4.txt", "old 4"}}));
}

// What can make a file wait or fail on Linux. Renaming over a file ignores who has it open
// and whether a program runs from it (ETXTBSY only comes from writing into such a file, which
// extraction no longer does); an flock() on it is honoured (see WaitsForAFileAnotherProgramHolds).
// A folder that cannot be written is no lock that passes: its entries fail at once and the old
// files stay.
TEST_F(ZipFilePosixTest, AReadOnlyFolderFailsItsEntriesAndKeepsTheOldFiles) {
  ASSERT_TRUE(CreateFolder(Path("out/ro")));
  if (mount("tmpfs", Native("out/ro").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a file system here to make read-only";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{Native("out/ro")};
  Write("out/ro/a.txt", "old a");
  ASSERT_EQ(mount(nullptr, Native("out/ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  ASSERT_TRUE(test::WriteFileBytes(
      Path("in.zip"),
      test::BuildArchive({{"ro/a.txt", "new a"}, {"ro/b.txt", "new b"}, {"c.txt", "c"}})));
  UnzipOptions options;
  options.locked_file_wait_ms = 600000;  // a wait would show as a test that hangs
  CZipFile zip(options);
  EXPECT_FALSE(zip.Unzip(Path("in.zip"), Path("out"), nullptr));
  EXPECT_EQ(Read("out/ro/a.txt"), "old a");
  EXPECT_FALSE(FileExists(Path("out/ro/b.txt")));
  EXPECT_EQ(Read("out/c.txt"), "c");
}

}  // namespace
}  // namespace halvex
