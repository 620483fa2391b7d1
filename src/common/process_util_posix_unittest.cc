// Linux-only behaviour of the process helpers: executables replaced or deleted under a running
// process, exec failures, detached starts, the xdg-open and pkexec stand-ins, and processes of
// other users.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "common/file_util.h"
#include "common/posix_util.h"
#include "common/process_util.h"
#include "common/strings.h"
#include "support/process_fixture.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::ChildProcessTest;

// Writes an executable shell script that records its arguments into |record|.
void WriteRecorderScript(const std::u16string& path, const std::u16string& record) {
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       WideToUtf8(record) + ".part'\n/bin/mv '" + WideToUtf8(record) +
                       ".part' '" + WideToUtf8(record) + "'\n";
  ASSERT_TRUE(test::WriteFileBytes(path, script));
  ASSERT_EQ(chmod(WideToUtf8(path).c_str(), 0755), 0);
}

class ChildProcessPosixTest : public ChildProcessTest {};

TEST_F(ChildProcessPosixTest, FindsProcessesWhoseExecutableWasDeletedOrReplaced) {
  std::u16string deleted = CopyChild(u"hxdel");
  std::u16string replaced = CopyChild(u"hxrep");
  ProcessId pid_deleted = StartAndReadPid(deleted, dir_.Child(u"r1"));
  ProcessId pid_replaced = StartAndReadPid(replaced, dir_.Child(u"r2"));
  ASSERT_NE(pid_deleted, 0u);
  ASSERT_NE(pid_replaced, 0u);

  ASSERT_TRUE(RemoveFile(deleted));
  // The updater writes a new file and renames it over the running program's.
  std::u16string fresh = dir_.Child(u"fresh");
  ASSERT_TRUE(test::CopyFileTo(test::HelperPath(u"test_child"), fresh));
  ASSERT_EQ(rename(WideToUtf8(fresh).c_str(), WideToUtf8(replaced).c_str()), 0);

  for (const std::u16string& exe : {deleted, replaced}) {
    std::vector<ProcessId> ids;
    ASSERT_TRUE(FindProcessIds(GetFileNamePart(exe), ids));
    EXPECT_EQ(ids.size(), 1u) << WideToUtf8(exe);
    KillProcessByName(GetFileNamePart(exe));
  }
  EXPECT_FALSE(test::ProcessRunning(pid_deleted));
  EXPECT_FALSE(test::ProcessRunning(pid_replaced));
}

TEST_F(ChildProcessPosixTest, StartedProgramsAreDetachedAndLeaveNoZombie) {
  std::u16string exe = CopyChild(u"hxdet");
  ProcessId pid = StartAndReadPid(exe, dir_.Child(u"r"));
  ASSERT_NE(pid, 0u);
  std::string stat;
  ASSERT_TRUE(ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", stat));
  // Fields after the command name: state, ppid, pgrp, session.
  std::string rest = stat.substr(stat.rfind(')') + 2);
  int ppid = 0, pgrp = 0, session = 0;
  char state = 0;
  ASSERT_EQ(sscanf(rest.c_str(), "%c %d %d %d", &state, &ppid, &pgrp, &session), 4);
  EXPECT_NE(static_cast<uint32_t>(ppid), test::OwnPid());
  EXPECT_NE(session, static_cast<int>(getsid(0)));  // a session of its own, not ours
  // Our intermediate child has been collected.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The signals a process ignores, from the SigIgn mask of /proc/<pid>/status.
uint64_t IgnoredSignals(const std::string& pid) {
  std::string status;
  EXPECT_TRUE(ReadSmallFile("/proc/" + pid + "/status", status));
  size_t at = status.find("\nSigIgn:");
  EXPECT_NE(at, std::string::npos);
  return at == std::string::npos ? 0 : strtoull(status.c_str() + at + 9, nullptr, 16);
}

TEST_F(ChildProcessPosixTest, StartedProgramsGetTheDefaultBrokenPipeSignal) {
  struct sigaction saved;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &saved), 0);
  // As in the programs we ship, which ignore SIGPIPE.
  IgnoreBrokenPipeSignal();
  const uint64_t kPipeBit = uint64_t{1} << (SIGPIPE - 1);
  EXPECT_NE(IgnoredSignals("self") & kPipeBit, 0u);
  ProcessId pid = StartAndReadPid(CopyChild(u"hxpipe"), dir_.Child(u"r"));
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(IgnoredSignals(std::to_string(pid)) & kPipeBit, 0u);
}

TEST_F(ChildProcessPosixTest, ReportsAnExecFailure) {
  // Executable bit set, but neither ELF nor script: the kernel refuses to run it.
  std::u16string bogus = dir_.Child(u"bogus");
  ASSERT_TRUE(test::WriteFileBytes(bogus, std::string("\x01\x02\x03\x04garbage", 11)));
  ASSERT_EQ(chmod(WideToUtf8(bogus).c_str(), 0755), 0);
  EXPECT_FALSE(RunProgram(bogus, u""));
  // A folder is not something to start either.
  EXPECT_FALSE(RunProgram(dir_.path(), u""));
}

TEST_F(ChildProcessPosixTest, DocumentsGoToXdgOpenAndAdminStartsToPkexec) {
  std::u16string bin = dir_.Child(u"bin");
  ASSERT_TRUE(CreateFolder(bin));
  WriteRecorderScript(bin + u"/xdg-open", dir_.Child(u"xdg.txt"));
  WriteRecorderScript(bin + u"/pkexec", dir_.Child(u"pkexec.txt"));
  std::u16string document = dir_.Child(u"notes.txt");
  ASSERT_TRUE(test::WriteFileBytes(document, "hello"));
  std::u16string exe = CopyChild(u"hxadm");
  {
    test::ScopedEnv path("PATH", WideToUtf8(bin));
    EXPECT_TRUE(RunProgram(document, u"ignored"));
    EXPECT_TRUE(RunProgramAsAdmin(exe, u"\"a b\" c\\\"d"));
  }
  EXPECT_EQ(WaitForRecord(dir_.Child(u"xdg.txt")), std::vector<std::string>{WideToUtf8(document)});
  EXPECT_EQ(WaitForRecord(dir_.Child(u"pkexec.txt")),
            (std::vector<std::string>{WideToUtf8(exe), "a b", "c\"d"}));

  // Without pkexec there is no way to ask for administrator rights.
  test::ScopedEnv empty_path("PATH", WideToUtf8(dir_.Child(u"nothing-here")));
  EXPECT_FALSE(RunProgramAsAdmin(exe, u""));
  EXPECT_FALSE(RunProgram(document, u""));  // and without xdg-open no document opens
}

TEST_F(ChildProcessPosixTest, ProcessesOfOtherUsersAreSkipped) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to run a second user";
  std::u16string exe = CopyChild(u"hxown");
  ProcessId pid = StartAndReadPid(exe, dir_.Child(u"r"));
  ASSERT_NE(pid, 0u);
  std::string name = WideToUtf8(GetFileNamePart(exe));
  pid_t child = fork();
  if (child == 0) {
    // As an ordinary user: the root-owned process is found (by its command line, since its
    // executable link is hidden) but cannot be ended.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    std::vector<ProcessId> ids;
    FindProcessIds(Utf8ToWide(name), ids);
    if (ids.size() != 1 || ids[0] != pid)
      _exit(11);
    if (!KillProcessByName(Utf8ToWide(name)))
      _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::ProcessRunning(pid));
}

// The updater replaces the client's file while an old client may still run from it: that
// process still belongs to the installation and is ended with it.
TEST_F(ChildProcessPosixTest, AReplacedProgramStillCountsForItsFolder) {
  std::u16string app = dir_.Child(u"app");
  ASSERT_TRUE(CreateFolder(app));
  std::u16string name = GetFileNamePart(CopyChild(u"hxrepl"));
  std::u16string exe = app + u"/" + name;
  ASSERT_TRUE(test::CopyFileTo(test::HelperPath(u"test_child"), exe));
  ProcessId pid = StartAndReadPid(exe, dir_.Child(u"r"));
  ASSERT_NE(pid, 0u);
  std::u16string fresh = app + u"/fresh";
  ASSERT_TRUE(test::CopyFileTo(test::HelperPath(u"test_child"), fresh));
  ASSERT_EQ(rename(WideToUtf8(fresh).c_str(), WideToUtf8(exe).c_str()), 0);

  std::u16string program;
  ASSERT_TRUE(GetProcessProgramPath(pid, program));
  EXPECT_EQ(program, exe);
  EXPECT_TRUE(KillProcessByNameInFolder(name, dir_.path()));
  EXPECT_TRUE(test::ProcessRunning(pid));
  EXPECT_TRUE(KillProcessByNameInFolder(name, app));
  EXPECT_FALSE(test::ProcessRunning(pid));
}

// The ids and environment a started program runs with, as `id` reports them.
struct StartedAs {
  std::string uid, gid;
  std::vector<std::string> groups;
  std::string home, user, pkexec_uid;
  std::vector<std::string> args;
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  std::sort(words.begin(), words.end());
  return words;
}

// Under pkexec the updater is root on behalf of PKEXEC_UID: what it starts runs as that user,
// with the user's groups and home, and nothing is started when the user is unclear.
TEST_F(ChildProcessPosixTest, StartsAsTheUserPkexecActedFor) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, as under pkexec";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string nobody_uid = std::to_string(nobody->pw_uid);
  const std::string nobody_home = nobody->pw_dir;
  const gid_t nobody_gid = nobody->pw_gid;
  std::vector<gid_t> nobody_groups(64);
  int count = static_cast<int>(nobody_groups.size());
  ASSERT_GE(getgrouplist("nobody", nobody_gid, nobody_groups.data(), &count), 0);
  std::vector<std::string> expected_groups;
  for (int i = 0; i < count; ++i)
    expected_groups.push_back(std::to_string(nobody_groups[static_cast<size_t>(i)]));
  std::sort(expected_groups.begin(), expected_groups.end());
  expected_groups.erase(std::unique(expected_groups.begin(), expected_groups.end()),
                        expected_groups.end());
  uid_t unknown = 3999999;
  while (getpwuid(unknown) != nullptr)
    ++unknown;

  // The started program must be able to reach its file and its record as that user.
  ASSERT_EQ(chmod(WideToUtf8(dir_.path()).c_str(), 0755), 0);
  std::u16string records = dir_.Child(u"records");
  ASSERT_TRUE(CreateFolder(records));
  ASSERT_EQ(chmod(WideToUtf8(records).c_str(), 0777), 0);
  std::u16string script = dir_.Child(u"who");
  ASSERT_TRUE(test::WriteFileBytes(
      script,
      "#!/bin/sh\nr=\"$1\"; shift\n"
      "{ id -u; id -g; id -G; echo \"$HOME\"; echo \"$USER\"; echo \"${PKEXEC_UID-unset}\";"
      " if [ -e /proc/$$/fd/77 ]; then echo fd-77-open; else echo fd-77-closed; fi;"
      " printf '%s\\n' \"$@\"; } > \"$r.part\" && mv \"$r.part\" \"$r\"\n"));
  // A descriptor of ours without close-on-exec, as a library may hold one.
  ScopedFd null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(null_fd.IsValid());
  ASSERT_EQ(dup2(null_fd.Get(), 77), 77);
  ScopedFd leaked(77);
  ASSERT_EQ(chmod(WideToUtf8(script).c_str(), 0755), 0);

  struct Case {
    const char* name;
    std::optional<std::string> pkexec_uid;
    bool started;
    std::string uid;
  };
  const Case cases[] = {
      {"asked for by nobody", nobody_uid, true, nobody_uid},
      {"not under pkexec", std::nullopt, true, "0"},
      {"not a user id", nobody_uid + "x", false, ""},
      {"no such account", std::to_string(unknown), false, ""},
      {"empty", std::string(), true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string record = records + u"/" + Utf8ToWide(std::to_string(&c - cases));
    {
      test::ScopedEnv requester("PKEXEC_UID", c.pkexec_uid);
      ASSERT_EQ(RunProgramAsUser(script, u"\"" + record + u"\" \"a b\""), c.started);
    }
    if (!c.started) {
      EXPECT_FALSE(FileExists(record));  // refused before anything was started
      continue;
    }
    std::vector<std::string> lines = WaitForRecord(record);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], c.uid);
    EXPECT_EQ(lines[7], "a b");
    if (c.uid == nobody_uid) {
      EXPECT_EQ(lines[1], std::to_string(nobody_gid));
      EXPECT_EQ(Words(lines[2]), expected_groups) << lines[2];
      EXPECT_EQ(lines[3], nobody_home);
      EXPECT_EQ(lines[4], "nobody");
      EXPECT_EQ(lines[5], "unset");  // the started program is not told it runs under pkexec
      EXPECT_EQ(lines[6], "fd-77-closed");  // nor handed anything we had open
    } else {
      EXPECT_EQ(lines[1], "0");
    }
  }
}

}  // namespace
}  // namespace halvex
