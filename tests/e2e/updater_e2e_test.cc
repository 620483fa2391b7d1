// HalvexUpdater as a real program on each target (native, and the win32 build under Wine): a
// temporary installation with a running stand-in client and launcher, a release packed with
// halvex-pack and served on 127.0.0.1, and the updater run with the descriptor, as the client
// would start it.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "common/file_util.h"
#include "common/posix_util.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "common/version.h"
#include "e2e/target.h"
#include "release/delta_control.h"
#include "release/release_manifest.h"
#include "support/delta_test_package.h"
#include "support/guard_block.h"
#include "support/http_test_proxy.h"
#include "support/http_test_server.h"
#include "support/test_support.h"
#include "support/text_order.h"
#include "support/zip_test_archive.h"
#include "zip/archive_entry.h"

namespace halvex {
namespace e2e {
namespace {

using test::InOrder;

std::string Read(const std::string& path) {
  std::string bytes;
  return test::ReadFileBytes(Utf8ToWide(path), bytes) ? bytes : std::string("<missing>");
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void Write(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(test::WriteFileBytes(Utf8ToWide(path), bytes));
}

// Natively the updater shows the flow on the console, as it does without a display: these
// tests are about the flow and the worker, and a page that waits for the user's click (a
// failure) would wait for ever. The window is tested as a user meets it in windows_e2e_test.cc.
const std::pair<const std::string, std::string> kConsoleView = {"HALVEX_HEADLESS", "1"};

// The Win32 program always has its window: a flow that stops on a page for the user is tested
// under Wine by clicking it away.
constexpr char kWindowWaits[] =
    "the Win32 window waits for a click here; windows_e2e_test.cc gives it";

// The failure page of a download that failed, which a refused release shows too.
constexpr char kFailurePage[] = "更新失败，请到官网下载客户端";

// The tests' release key (tests/e2e/release_test.key), which HalvexUpdaterSigned trusts.
constexpr char kTestReleaseKey[] = HALVEX_TEST_RELEASE_KEY;

// Runs |command| with sh; its exit code, and its standard output in |output|.
int RunShell(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, n);
  return pclose(pipe);
}

// The part of a log line after "<error: >": "<code> (<the system's words>)".
bool HasCodeAndText(const std::string& line, const std::string& after) {
  size_t at = line.find(after);
  if (at == std::string::npos)
    return false;
  at += after.size();
  size_t digits = at;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
    ++digits;
  return digits > at && line.compare(digits, 2, " (") == 0 && line.size() > digits + 3 &&
         line.back() == ')';
}

class UpdaterTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    const Target& t = GetParam();
    // The native programs keep their single-instance guard in a folder of this test, so an
    // updater of another test run on the machine neither stops ours nor is stopped by it. (Under
    // Wine the test's own Wine session already keeps the guard apart.)
    if (!t.wine)
      guard_folder_.emplace();
    base_ = WideToUtf8(dir_.path());
    install_ = base_ + "/Halvex Client";
    release_ = base_ + "/release";
    tmp_ = base_ + "/tmp";
    for (const std::string& d : {install_, install_ + "/res", release_, release_ + "/res", tmp_})
      ASSERT_TRUE(CreateFolder(Utf8ToWide(d)));
    temp_dir_ = TargetTempDir(t, tmp_);
    RemoveFile(Utf8ToWide(temp_dir_ + "/main.zip"));
    // Natively the updater's log goes below this test's folder (XDG_STATE_HOME); under Wine
    // it is the prefix's %LOCALAPPDATA%\Halvex\logs, emptied for this test.
    if (t.wine) {
      struct passwd* user = getpwuid(getuid());
      std::string prefix = test::GetEnvOr("WINEPREFIX", test::GetEnvOr("HOME", "") + "/.wine");
      log_dir_ = prefix + "/drive_c/users/" + (user ? user->pw_name : "root") +
                 "/AppData/Local/Halvex/logs";
    } else {
      log_dir_ = base_ + "/state/halvex";
    }
    for (const char* name : {"/halvex.log", "/halvex.log.1"})
      RemoveFile(Utf8ToWide(log_dir_ + name));

    std::string client = t.tests_dir + "/" + t.Exe("stand_in_client");
    for (const char* name : {"Halvex", "HalvexLauncher"})
      ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(client), Utf8ToWide(install_ + "/" + t.Exe(name))));
    ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(t.bin_dir + "/" + t.Exe("HalvexUpdater")),
                                 Utf8ToWide(install_ + "/" + t.Exe("HalvexUpdater"))));
    ASSERT_TRUE(CopySkin(t.bin_dir, install_));  // for its window
    Write(install_ + "/version.txt", "1.0");
    Write(install_ + "/res/logo.txt", "old logo");
    Write(install_ + "/settings.ini", "the user's own settings");

    ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(client), Utf8ToWide(release_ + "/" + t.Exe("Halvex"))));
    Write(release_ + "/version.txt", "2.0");
    Write(release_ + "/res/logo.txt", "new logo");
    Write(release_ + "/res/icon.txt", "new icon");
    // About 2 s at the updater's real speed cap of 256 KiB/s.
    Write(release_ + "/data.bin", test::PseudoRandomBytes(500000, 88172645u));
  }

  void TearDown() override {
    EndTargetProcesses(GetParam());
    if (!GetParam().wine) {
      // The clients the updater started are nobody's children: end them by their pid.
      for (const std::string& line : StartedLines()) {
        size_t at = line.rfind(' ');
        if (at != std::string::npos)
          kill(std::atoi(line.c_str() + at + 1), SIGKILL);
      }
    }
    background_.clear();  // kills and collects what is left
  }

  // Packs the release with the release tool (|extra_args| added to its command line) and serves
  // it; returns the descriptor.
  std::string PackAndServe(const test::HttpResource& resource_template = {},
                           const std::vector<std::string>& extra_args = {}) {
    std::string package = base_ + "/main.zip";
    std::string descriptor = base_ + "/descriptor.json";
    std::vector<std::string> args = {
        "--release", release_, "--output", package, "--url", server_.Url("/dl/main.zip"),
        "--version", "2.0", "--description", "\xE6\x9B\xB4\xE6\x96\xB0", "--descriptor",
        descriptor, "--installation", install_, "--backup-list", install_ + "/updater.bin"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    EXPECT_EQ(RunReleaseTool(args), 0);
    test::HttpResource resource = resource_template;
    if (resource.status == 200)
      resource.body = Read(package);
    server_.AddResource("/dl/main.zip", resource);
    std::string json = Read(descriptor);
    while (!json.empty() && (json.back() == '\n' || json.back() == '\r'))
      json.pop_back();
    return json;
  }

  // The release tool of the native build with |args|; its exit code.
  int RunReleaseTool(const std::vector<std::string>& args) {
    std::string pack = std::string(HALVEX_NATIVE_BUILD_DIR_DEFAULT) + "/bin/halvex-pack";
    return e2e::RunProgram(Target{"native", "", "", false}, pack, args);
  }

  // Puts the updater that trusts the tests' release key in place of the installation's one.
  void UseSignedUpdater() {
    const Target& t = GetParam();
    ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(t.tests_dir + "/" + t.Exe("HalvexUpdaterSigned")),
                                 Utf8ToWide(install_ + "/" + t.Exe("HalvexUpdater"))));
  }

  // Runs the updater on a descriptor it must refuse, until it shows the failure page. On the
  // console the program then ends by itself; the Win32 window waits for the user (its page is
  // windows_e2e_test.cc's business), so it is ended once the page's text is out.
  void RunUntilFailurePage(const std::string& descriptor, std::string& out) {
    const Target& t = GetParam();
    if (!t.wine) {
      EXPECT_EQ(RunUpdater({descriptor}, out), 1) << out;
      return;
    }
    RunOptions options;
    options.output = &out;
    Running updater = Spawn(t, install_ + "/" + t.Exe("HalvexUpdater"), {descriptor}, options);
    ASSERT_TRUE(updater.started());
    std::string so_far;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          test::ReadFileBytes(Utf8ToWide(updater.out_path), so_far);
          return so_far.find(kFailurePage) != std::string::npos;
        },
        60000))
        << so_far;
    test::KillChild(updater.child);
    Wait(updater, 10000);
  }

  // Starts the stand-in client and launcher as the user's session has them running.
  void StartClientAndLauncher() {
    const Target& t = GetParam();
    for (const char* name : {"Halvex", "HalvexLauncher"}) {
      Running r = Spawn(t, install_ + "/" + t.Exe(name), {});
      ASSERT_TRUE(r.started());
      if (!t.wine)
        native_pids_.push_back(r.child.pid);
      background_.push_back(std::move(r));
    }
    ASSERT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 2; }, 30000));
  }

  std::vector<std::string> StartedLines() {
    std::vector<std::string> lines = test::ReadRecord(Utf8ToWide(install_ + "/started.log"));
    return lines;
  }

  // The process ids of the clients running from the installation, as the target's own process
  // list has them: a client counts from the moment it was started, before it writes its line.
  // (The updater of any other test run on the machine ends them too, so a test can only rely on
  // which ones run, not on their number.)
  std::vector<std::string> RunningClients() {
    const Target& t = GetParam();
    std::string out;
    RunOptions options;
    options.output = &out;
    EXPECT_EQ(e2e::RunProgram(t, t.tests_dir + "/" + t.Exe("find_processes"),
                              {t.PathFor(install_ + "/" + t.Exe("Halvex"))}, options),
              0);
    return test::SplitLines(out);
  }

  // The log file's lines, the older file's first.
  std::string ReadLog() {
    std::string text;
    for (const char* name : {"/halvex.log.1", "/halvex.log"}) {
      std::string bytes;
      if (test::ReadFileBytes(Utf8ToWide(log_dir_ + name), bytes))
        text += bytes;
    }
    return text;
  }
  // The same, each line checked for its stamp, the program's name and the version.
  std::string LogText() {
    std::string text = ReadLog();
    for (const std::string& line : test::SplitLines(text))
      EXPECT_TRUE(test::IsLogLine(line, "HalvexUpdater", kHalvexVersion)) << line;
    return text;
  }
  // The log's lines hold |parts| in this order, waiting up to |timeout_ms| for them (under
  // Wine a failing run is ended from outside once its page shows).
  ::testing::AssertionResult LogHasInOrder(const std::vector<std::string>& parts,
                                           int timeout_ms = 10000) {
    test::WaitUntil([&] { return static_cast<bool>(InOrder(ReadLog(), parts)); }, timeout_ms);
    return InOrder(LogText(), parts);
  }
  // The first log line that holds every one of |parts|; empty when none does.
  std::string LogLineWith(const std::vector<std::string>& parts) {
    for (const std::string& line : test::SplitLines(LogText())) {
      bool all = true;
      for (const std::string& part : parts)
        all = all && line.find(part) != std::string::npos;
      if (all)
        return line;
    }
    return std::string();
  }

  // Runs the updater with |argument| (none when empty); its exit code, output and duration.
  // |wrapper|: natively, a shell command line the updater is started through ("$0" is the
  // updater, "$@" its arguments).
  int RunUpdater(const std::vector<std::string>& args, std::string& output, int64_t* ms = nullptr,
                 const std::string& wrapper = std::string()) {
    const Target& t = GetParam();
    RunOptions options;
    options.output = &output;
    // Wine keeps its server's socket below TMPDIR: changing it would start a second server
    // that outlives the test. Its programs take their temporary folder from the registry.
    if (!t.wine) {
      options.env["TMPDIR"] = tmp_;
      options.env.insert(kConsoleView);
      options.env["XDG_STATE_HOME"] = base_ + "/state";
    }
    for (const auto& [name, value] : extra_env_)
      options.env[name] = value;
    options.timeout_ms = 120000;
    auto start = std::chrono::steady_clock::now();
    std::string program = install_ + "/" + t.Exe("HalvexUpdater");
    std::vector<std::string> all_args = args;
    if (!wrapper.empty() && !t.wine) {
      all_args.insert(all_args.begin(), {"-c", wrapper, program});
      program = "/bin/sh";
    }
    int code = e2e::RunProgram(t, program, all_args, options);
    if (ms != nullptr)
      *ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start).count();
    return code;
  }

  void ExpectOldInstallation() {
    EXPECT_EQ(Read(install_ + "/version.txt"), "1.0");
    EXPECT_EQ(Read(install_ + "/res/logo.txt"), "old logo");
    EXPECT_EQ(Read(install_ + "/settings.ini"), "the user's own settings");
  }

  std::optional<test::ScopedGuardFolder> guard_folder_;
  test::ScopedTempDir dir_;
  test::HttpTestServer server_;
  std::string base_, install_, release_, tmp_, temp_dir_, log_dir_;
  std::vector<uint32_t> native_pids_;
  std::vector<Running> background_;
  std::map<std::string, std::string> extra_env_;  // for the updater's runs
};

TEST_P(UpdaterTest, InstallsTheReleaseAndRestartsTheClient) {
  std::string descriptor = PackAndServe();
  StartClientAndLauncher();
  std::string out;
  int64_t ms = 0;
  ASSERT_EQ(RunUpdater({descriptor}, out, &ms), 1) << out;
  // The window's texts and the worker's log lines come from two threads; each in its order.
  EXPECT_TRUE(InOrder(out, {"更新进度0%", "下载完成，准备安装", "正在安装，请勿关闭窗口",
                            "更新成功，正在启动程序...", "程序启动成功!"}))
      << out;
  EXPECT_TRUE(InOrder(out, {"[Download] download package completed, result: 1",
                            "[Backup] zip file completed, result: 1",
                            "[UnzipFile] unzip file completed, result: 1"}))
      << out;
  EXPECT_EQ(out.find("更新进度80%\r\n更新进度80%"), std::string::npos) << "repeated progress";
  // At the real speed cap the download alone takes about 2 s; the result stays 1.5 s.
  EXPECT_GE(ms, 3000) << out;

  EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
  EXPECT_EQ(Read(install_ + "/res/logo.txt"), "new logo");
  EXPECT_EQ(Read(install_ + "/res/icon.txt"), "new icon");
  EXPECT_EQ(Read(install_ + "/settings.ini"), "the user's own settings");
  EXPECT_FALSE(Exists(install_ + "/main.zip.bak"));
  EXPECT_FALSE(Exists(temp_dir_ + "/main.zip"));
  // The old client and launcher were ended and the new client started once.
  ASSERT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 3; }, 10000));
  std::vector<std::string> started = StartedLines();
  std::string started_as = GetParam().Exe("Halvex") + " started ";
  ASSERT_EQ(started[2].rfind(started_as, 0), 0u) << started[2];
  // The updater has ended, so any client it started exists by now: none runs but the one that
  // wrote the line.
  for (const std::string& pid : RunningClients())
    EXPECT_EQ(pid, started[2].substr(started_as.size())) << "a second client runs";
  EXPECT_EQ(StartedLines().size(), 3u);
  for (uint32_t pid : native_pids_)
    EXPECT_FALSE(test::ProcessRunning(pid)) << "still running: " << pid;
  // Built without release keys, the updater checks and records nothing.
  EXPECT_EQ(out.find("[Verify]"), std::string::npos) << out;
  EXPECT_FALSE(Exists(install_ + "/installed-release"));
  // The log keeps the run: its start, the release asked for, the step lines, the outcome.
  EXPECT_TRUE(LogHasInOrder(
      {std::string("[Start] HalvexUpdater ") + kHalvexVersion + " started for an update (descriptor)",
       "[Descriptor] name: ", ", is_force: false, file_url: " + server_.Url("/dl/main.zip") +
                                 ", description: \xE6\x9B\xB4\xE6\x96\xB0",
       "更新进度0%", "[Download] download package completed, result: 1",
       "[Backup] zip file completed, result: 1", "[UnzipFile] unzip file completed, result: 1",
       "[Result] update installed; client started"}))
      << LogText();
}

// The publisher's updater installs a release signed with its key, records it, and from then on
// refuses an older one, however validly signed.
TEST_P(UpdaterTest, ASignedReleaseInstallsAndAnOlderOneIsRefused) {
  UseSignedUpdater();
  std::string descriptor = PackAndServe({}, {"--id", "5", "--sign", kTestReleaseKey});
  StartClientAndLauncher();
  std::string out;
  ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
  EXPECT_TRUE(InOrder(out, {"更新成功，正在启动程序...", "程序启动成功!"})) << out;
  EXPECT_EQ(out.find("[Verify]"), std::string::npos) << out;
  EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
  EXPECT_EQ(Read(install_ + "/res/icon.txt"), "new icon");
  EXPECT_NE(Read(install_ + "/installed-release").find("\nid: 5\n"), std::string::npos);
  ASSERT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 3; }, 10000));

  // Release 4, signed just as well: a replayed old release stays out.
  Write(release_ + "/version.txt", "1.5");
  size_t requests = server_.Requests().size();
  std::string older = PackAndServe({}, {"--id", "4", "--sign", kTestReleaseKey});
  RunUntilFailurePage(older, out);
  EXPECT_TRUE(InOrder(out, {"[Verify] release refused: release 4 is older than the installed "
                            "release 5",
                            kFailurePage}))
      << out;
  EXPECT_EQ(server_.Requests().size(), requests);
  EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
  EXPECT_NE(Read(install_ + "/installed-release").find("\nid: 5\n"), std::string::npos);
  EXPECT_EQ(StartedLines().size(), 3u);  // the client that runs was left alone
}

// Releases the publisher did not sign as they are: refused before anything is fetched, with
// the failure page and a line that says why; the installation, the temporary folder and the
// running client stay as they were.
TEST_P(UpdaterTest, UnsignedAndTamperedReleasesAreRefused) {
  UseSignedUpdater();
  std::string foreign_key = base_ + "/foreign.key";
  ASSERT_EQ(RunReleaseTool({"keygen", "--secret-key", foreign_key}), 0);
  std::string signed_descriptor = PackAndServe({}, {"--sign", kTestReleaseKey});
  // A package of somebody else's on the same server.
  test::HttpResource evil;
  evil.body = test::PseudoRandomBytes(1000, 5u);
  server_.AddResource("/dl/evil.zip", evil);
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string descriptor;
    std::string reason;
  } cases[] = {
      {"unsigned", PackAndServe(), "signature missing"},
      {"package address swapped", replaced(signed_descriptor, "/dl/main.zip", "/dl/evil.zip"),
       "signature not by a configured key"},
      {"signature cut short", replaced(signed_descriptor, "==\"}", "\"}"), "signature malformed"},
      {"signed by a key the updater does not know", PackAndServe({}, {"--sign", foreign_key}),
       "signature not by a configured key"},
  };
  StartClientAndLauncher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    RunUntilFailurePage(c.descriptor, out);
    EXPECT_TRUE(InOrder(out, {"[Verify] release refused: " + c.reason, kFailurePage})) << out;
    EXPECT_EQ(out.find("更新进度"), std::string::npos) << out;
    EXPECT_TRUE(server_.Requests().empty());
    ExpectOldInstallation();
    EXPECT_FALSE(Exists(install_ + "/main.zip.bak"));
    EXPECT_FALSE(Exists(install_ + "/installed-release"));
    EXPECT_FALSE(Exists(temp_dir_ + "/main.zip"));
    // Nobody was stopped and nothing was started.
    EXPECT_EQ(StartedLines().size(), 2u);
    for (uint32_t pid : native_pids_)
      EXPECT_TRUE(test::ProcessRunning(pid)) << pid;
  }
  EXPECT_FALSE(RunningClients().empty());
}

// A second installation of the product whose folder's name only starts like ours ("Halvex
// Client2"), with its client and launcher running: our update ends our own client and launcher
// and leaves those alone.
TEST_P(UpdaterTest, EndsOnlyTheProcessesOfItsOwnInstallation) {
  const Target& t = GetParam();
  std::string descriptor = PackAndServe();
  const std::string other = install_ + "2";
  ASSERT_TRUE(CreateFolder(Utf8ToWide(other)));
  const std::string client = t.tests_dir + "/" + t.Exe("stand_in_client");
  std::vector<uint32_t> other_pids;
  for (const char* name : {"Halvex", "HalvexLauncher"}) {
    ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(client), Utf8ToWide(other + "/" + t.Exe(name))));
    Running r = Spawn(t, other + "/" + t.Exe(name), {});
    ASSERT_TRUE(r.started());
    other_pids.push_back(r.child.pid);
    background_.push_back(std::move(r));
  }
  ASSERT_TRUE(test::WaitUntil(
      [&] { return test::ReadRecord(Utf8ToWide(other + "/started.log")).size() == 2; }, 30000));
  StartClientAndLauncher();

  std::string out;
  ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
  EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
  ASSERT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 3; }, 10000));
  for (uint32_t pid : native_pids_)
    EXPECT_FALSE(test::ProcessRunning(pid)) << "ours still running: " << pid;

  // The other installation's programs still run, as their system's process list shows.
  for (const char* name : {"Halvex", "HalvexLauncher"}) {
    SCOPED_TRACE(name);
    std::string running;
    RunOptions options;
    options.output = &running;
    ASSERT_EQ(e2e::RunProgram(t, t.tests_dir + "/" + t.Exe("find_processes"),
                              {t.PathFor(other + "/" + t.Exe(name))}, options),
              0);
    EXPECT_EQ(test::SplitLines(running).size(), 1u) << running;
  }
  if (!t.wine) {
    for (uint32_t pid : other_pids)
      EXPECT_TRUE(test::ProcessRunning(pid)) << pid;
  }
  EXPECT_EQ(test::ReadRecord(Utf8ToWide(other + "/started.log")).size(), 2u);
}

TEST_P(UpdaterTest, AFailedExtractionIsRestoredAndTheClientStillStarts) {
  std::string descriptor = PackAndServe();
  // A folder where the release has a file: that entry cannot be written.
  ASSERT_TRUE(CreateFolder(Utf8ToWide(install_ + "/res/icon.txt")));
  StartClientAndLauncher();
  std::string out;
  ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
  EXPECT_TRUE(InOrder(out, {"更新失败，准备还原...", "还原进度0%", "还原成功，正在启动程序...",
                            "程序启动成功!"}))
      << out;
  EXPECT_TRUE(InOrder(out, {"[UnzipFile] unzip file completed, result: 0",
                            "[UnzipFile] unzip file completed, result: 1"}))
      << out;
  ExpectOldInstallation();
  EXPECT_FALSE(Exists(install_ + "/main.zip.bak"));  // the restore succeeded
  ASSERT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 3; }, 10000));
  // The log names the file and the system's reason, then how the run ended.
  const std::string unwritten = LogLineWith({"[UnzipFile] cannot write ", "/res/icon.txt, error: "});
  ASSERT_FALSE(unwritten.empty()) << LogText();
  EXPECT_TRUE(HasCodeAndText(unwritten, "/res/icon.txt, error: ")) << unwritten;
  if (!GetParam().wine) {
    EXPECT_NE(unwritten.find("[UnzipFile] cannot write " + install_ + "/res/icon.txt, error: " +
                             std::to_string(EISDIR) + " (" + std::strerror(EISDIR) + ")"),
              std::string::npos)
        << unwritten;
  }
  EXPECT_TRUE(LogHasInOrder({"[UnzipFile] cannot write ", "[UnzipFile] unzip file completed, result: 0",
                             "[UnzipFile] unzip file completed, result: 1",
                             "[Result] update failed at the extraction, backup restored; client "
                             "started"}))
      << LogText();
}

// A download that fails leaves its step line and the run's outcome in the log, on each target
// (the Win32 window's failure page is ended from outside once it shows).
TEST_P(UpdaterTest, TheLogExplainsAFailedDownload) {
  test::HttpResource missing;
  missing.status = 404;
  missing.fault_times = -1;
  std::string descriptor = PackAndServe(missing);
  std::string out;
  RunUntilFailurePage(descriptor, out);
  EXPECT_TRUE(LogHasInOrder({"[Start] HalvexUpdater ", "[Descriptor] ",
                             "[Result] update failed at the download, nothing was changed; the "
                             "client was not started"}))
      << LogText();
  // The worker writes its step line after its report, which ends the Win32 run here.
  if (!GetParam().wine) {
    EXPECT_TRUE(
        LogHasInOrder({"[Descriptor] ", "[Download] download package completed, result: 0"}))
        << LogText();
  }
  ExpectOldInstallation();
}

// A package that cannot be written is logged with the system's error code and words.
// Natively a limit on the size of the files the updater writes stands in for a full disk (as
// root its package folder is root's own /var/tmp/halvex-0, which every run on the machine
// shares); under Wine a small file system that holds the installation fills up.
TEST_P(UpdaterTest, TheLogExplainsAPackageThatCannotBeWritten) {
  const Target& t = GetParam();
  std::string descriptor = PackAndServe();
  std::string out;
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty())
        umount2(path.c_str(), MNT_DETACH);
    }
  } unmount;
  if (!t.wine) {
    // dash counts in blocks of 512 bytes: 128 KiB, a quarter of the package.
    ASSERT_EQ(RunUpdater({descriptor}, out, nullptr,
                         "trap '' XFSZ; ulimit -f 256; exec \"$0\" \"$@\""),
              1)
        << out;
    EXPECT_NE(out.find("[Download] download package completed, result: 0"), std::string::npos)
        << out;
  } else {
    // Wine gives every process an elevated token, so the package goes into the installation
    // folder: the installation moves onto a file system with 128 KiB to spare.
    const std::string on_disk = install_ + ".on-disk";
    ASSERT_EQ(rename(install_.c_str(), on_disk.c_str()), 0);
    ASSERT_TRUE(CreateFolder(Utf8ToWide(install_)));
    std::string used;
    ASSERT_EQ(RunShell("du -sk '" + on_disk + "' | cut -f1", used), 0);
    const std::string size = "size=" + std::to_string(std::atoll(used.c_str()) + 128) + "k";
    if (mount("tmpfs", install_.c_str(), "tmpfs", 0, size.c_str()) != 0)
      GTEST_SKIP() << "mounting a small file system needs root";
    unmount.path = install_;
    std::string copied;
    ASSERT_EQ(RunShell("cp -a '" + on_disk + "/.' '" + install_ + "/'", copied), 0) << copied;
    RunUntilFailurePage(descriptor, out);
  }
  const std::string line =
      LogLineWith({"[Download] cannot write the package ", "main.zip, error: "});
  ASSERT_FALSE(line.empty()) << LogText();
  EXPECT_TRUE(HasCodeAndText(line, "main.zip, error: ")) << line;
  if (!t.wine) {
    EXPECT_NE(line.find(", error: " + std::to_string(EFBIG) + " (" + std::strerror(EFBIG) + ")"),
              std::string::npos)
        << line;
  } else {
    EXPECT_NE(line.find(", error: 112 ("), std::string::npos) << line;  // ERROR_DISK_FULL
  }
  EXPECT_TRUE(LogHasInOrder({"[Download] cannot write the package ",
                             "[Result] update failed at the download, nothing was changed; the "
                             "client was not started"}))
      << LogText();
  ExpectOldInstallation();
}

TEST_P(UpdaterTest, AFailedDownloadChangesNothing) {
  if (GetParam().wine)
    GTEST_SKIP() << kWindowWaits;
  test::HttpResource missing;
  missing.status = 404;
  missing.fault_times = -1;
  std::string descriptor = PackAndServe(missing);
  StartClientAndLauncher();
  std::string out;
  ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
  EXPECT_NE(out.find("[Download] download package completed, result: 0"), std::string::npos);
  EXPECT_NE(out.find("更新失败，请到官网下载客户端"), std::string::npos) << out;
  EXPECT_EQ(server_.Requests("GET").size(), 3u);
  ExpectOldInstallation();
  EXPECT_FALSE(Exists(install_ + "/main.zip.bak"));
  // Nobody was stopped and nothing was started.
  EXPECT_EQ(StartedLines().size(), 2u);
  for (uint32_t pid : native_pids_)
    EXPECT_TRUE(test::ProcessRunning(pid)) << pid;
}

// Natively the updater finds its proxy where the desktop's programs do: a proxy variable of the
// environment, or a PAC script that libproxy runs. The package's host resolves nowhere, so only
// the proxy can bring it. (Under Wine the system's settings decide; the Windows route finder
// has tests of its own.)
class UpdaterProxyTest : public UpdaterTest {
 protected:
  // Installs the release from a host only |proxy_| knows, with the proxy variables of |env|
  // (and no others); |routes_before| are the routes the log shows tried before the proxy.
  void InstallThrough(const std::map<std::string, std::string>& env,
                      const std::vector<std::string>& routes_before) {
    ASSERT_TRUE(proxy_.ok());
    proxy_.AddHost("updates.halvex.invalid", server_.port());
    const std::string url = "http://updates.halvex.invalid/dl/main.zip";
    std::string descriptor = PackAndServe({}, {"--url", url});
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      extra_env_[name] = "";
    for (const auto& [name, value] : env)
      extra_env_[name] = value;
    StartClientAndLauncher();
    std::string out;
    ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
    EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
    // One line per try: the routes in the order they were tried, the proxy bringing it.
    std::vector<std::string> expected;
    for (const std::string& route : routes_before)
      expected.push_back("[Download] HEAD " + url + " via " + route + ": HTTP 0, ");
    expected.push_back("[Download] HEAD " + url + " via " + proxy_.Address() + ": HTTP 200");
    expected.push_back("[Download] GET http://updates.halvex.invalid/dl/main%2Ezip via " +
                       proxy_.Address() + ": HTTP 200");
    expected.push_back("[Download] download package completed, result: 1");
    EXPECT_TRUE(InOrder(out, expected)) << out;
    std::vector<test::ProxyRequest> seen = proxy_.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "HEAD " + url);
  }

  // Serves at /proxy.pac a script that lists a proxy that is gone, then |proxy_|, then DIRECT;
  // gives the gone proxy's address, the route tried first.
  std::string ServeListPac() {
    uint16_t dead = 0;
    {
      test::HttpTestServer gone;
      dead = gone.port();
    }
    test::HttpResource pac;
    pac.body = "function FindProxyForURL(url, host) {\n  return \"PROXY 127.0.0.1:" +
               std::to_string(dead) + "; PROXY 127.0.0.1:" + std::to_string(proxy_.port()) +
               "; DIRECT\";\n}\n";
    server_.AddResource("/proxy.pac", pac);
    return "http://127.0.0.1:" + std::to_string(dead);
  }

  test::HttpTestProxy proxy_;
};

TEST_P(UpdaterProxyTest, InstallsThroughTheProxyOfTheEnvironment) {
  if (GetParam().wine)
    GTEST_SKIP() << "the environment is the Linux setting";
  InstallThrough({{"http_proxy", proxy_.Address()}}, {});
}

// A proxy that wants a sign-in the updater will not give (Basic, in clear, to an http proxy)
// fails the download: the log says so, with the proxy's address, and nothing is installed.
TEST_P(UpdaterProxyTest, AProxySignInThatFailsEndsAsAFailedDownload) {
  if (GetParam().wine)
    GTEST_SKIP() << kWindowWaits;
  ASSERT_TRUE(proxy_.ok());
  proxy_.AddHost("updates.halvex.invalid", server_.port());
  proxy_.RequireSignIn(test::HttpTestProxy::SignIn::kBasic);
  std::string descriptor =
      PackAndServe({}, {"--url", "http://updates.halvex.invalid/dl/main.zip"});
  extra_env_["http_proxy"] = "http://halvex:secret@127.0.0.1:" + std::to_string(proxy_.port());
  StartClientAndLauncher();
  std::string out;
  ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
  EXPECT_TRUE(InOrder(out, {"[Download] HEAD http://updates.halvex.invalid/dl/main.zip via "
                            "http://\u2026@127.0.0.1:" + std::to_string(proxy_.port()) +
                                ": HTTP 407",
                            "[Download] proxy authentication required by http://\u2026@127.0.0.1:" +
                                std::to_string(proxy_.port()) +
                                " for http://updates.halvex.invalid/dl/main.zip",
                            "[Download] download package completed, result: 0"}))
      << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  for (const test::ProxyRequest& request : proxy_.Requests())
    EXPECT_EQ(request.proxy_authorization, "") << request.method << " " << request.target;
  ExpectOldInstallation();
  EXPECT_EQ(StartedLines().size(), 2u);
}

// libproxy fetches the PAC script the environment names and runs it: its first proxy is dead,
// the second brings the package.
TEST_P(UpdaterProxyTest, InstallsThroughAPacScriptThatLibproxyRuns) {
  if (GetParam().wine)
    GTEST_SKIP() << "the environment is the Linux setting";
  const std::string gone = ServeListPac();
  InstallThrough({{"http_proxy", "pac+" + server_.Url("/proxy.pac")}}, {gone});
  EXPECT_FALSE(server_.Requests("GET").empty());
}

// Under Wine the updater finds its proxy where Windows programs do: the user's Internet
// Options, written into the registry as the control panel writes them, by a helper of the
// win32 build (the registry is the Wine prefix's, shared by the tests: the helper puts back
// what was there when the test ends).
class ScopedInternetOptions {
 public:
  ScopedInternetOptions(const Target& target,
                        const std::string& saved,
                        const std::string& script,
                        const std::string& proxy,
                        const std::string& bypass)
      : target_(target), saved_(saved) {
    ok_ = e2e::RunProgram(target_, Helper(),
                          {"set", target_.PathFor(saved_), "0", script, proxy, bypass}) == 0;
  }
  ~ScopedInternetOptions() {
    if (ok_) {
      EXPECT_EQ(e2e::RunProgram(target_, Helper(), {"restore", target_.PathFor(saved_)}), 0);
    }
  }
  ScopedInternetOptions(const ScopedInternetOptions&) = delete;
  ScopedInternetOptions& operator=(const ScopedInternetOptions&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string Helper() const { return target_.tests_dir + "/" + target_.Exe("proxy_settings"); }

  Target target_;
  std::string saved_;
  bool ok_ = false;
};

TEST_P(UpdaterProxyTest, InstallsThroughTheProxyOfInternetOptions) {
  if (!GetParam().wine)
    GTEST_SKIP() << "Internet Options are the Windows setting";
  ScopedInternetOptions options(GetParam(), base_ + "/internet_options.saved", "",
                                "127.0.0.1:" + std::to_string(proxy_.port()),
                                "<local>;*.corp.example");
  ASSERT_TRUE(options.ok());
  InstallThrough({}, {});
}

// The bypass list of Internet Options sends the package's host direct: through the proxy (which
// answers 502 for any host it does not know) the download would fail.
TEST_P(UpdaterProxyTest, TheBypassListOfInternetOptionsSendsAHostDirect) {
  if (!GetParam().wine)
    GTEST_SKIP() << "Internet Options are the Windows setting";
  ASSERT_TRUE(proxy_.ok());
  ScopedInternetOptions options(GetParam(), base_ + "/internet_options.saved", "",
                                "127.0.0.1:" + std::to_string(proxy_.port()),
                                "*.corp.example;127.0.0.*");
  ASSERT_TRUE(options.ok());
  std::string descriptor = PackAndServe();
  StartClientAndLauncher();
  std::string out;
  ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
  EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
  EXPECT_TRUE(InOrder(out, {"[Download] HEAD " + server_.Url("/dl/main.zip") + " via direct: HTTP 200",
                            "[Download] download package completed, result: 1"}))
      << out;
  EXPECT_TRUE(proxy_.Requests().empty());
}

// The script Internet Options name lists a dead proxy first, then the live one, then DIRECT:
// the updater tries them in that order.
TEST_P(UpdaterProxyTest, InstallsThroughThePacScriptOfInternetOptions) {
  if (!GetParam().wine)
    GTEST_SKIP() << "Internet Options are the Windows setting";
  const std::string gone = ServeListPac();
  ScopedInternetOptions options(GetParam(), base_ + "/internet_options.saved",
                                server_.Url("/proxy.pac"), "", "");
  ASSERT_TRUE(options.ok());
  InstallThrough({}, {gone});
  // The script came from the address the settings name.
  bool fetched = false;
  for (const test::HttpRequest& request : server_.Requests("GET"))
    fetched = fetched || request.target == "/proxy.pac";
  EXPECT_TRUE(fetched);
}

// A release whose file_url is a path is copied from there instead of downloaded, then checked
// and installed as a downloaded one. Under Wine a drive letter and a UNC name, each mapped to a
// folder of this test, stand in for a company's deployment share.
TEST_P(UpdaterTest, InstallsAReleaseCopiedFromAPath) {
  const Target& t = GetParam();
  const std::string share = base_ + "/share";
  ASSERT_TRUE(CreateFolder(Utf8ToWide(share)));
  struct Case {
    std::string name;
    std::string address;  // the descriptor's file_url
  };
  std::vector<Case> cases = {{"a local path", t.PathFor(share + "/main.zip")}};
  // Wine keeps its drives, and the servers and shares it reaches by UNC names, as links in
  // the prefix: what one makes here, the test removes again.
  std::vector<std::string> links;
  struct RemoveLinks {
    std::vector<std::string>& links;
    ~RemoveLinks() {
      for (auto at = links.rbegin(); at != links.rend(); ++at)
        remove(at->c_str());
    }
  } remove_links{links};
  if (t.wine) {
    std::string prefix = test::GetEnvOr("WINEPREFIX", "");
    if (prefix.empty())
      prefix = test::GetEnvOr("HOME", "") + "/.wine";
    const std::string devices = prefix + "/dosdevices";
    std::string drive;
    for (char letter = 's'; letter < 'z' && drive.empty(); ++letter) {
      std::string candidate = devices + "/" + letter + ":";
      if (!Exists(candidate) && symlink(share.c_str(), candidate.c_str()) == 0) {
        links.push_back(candidate);
        drive = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
      }
    }
    ASSERT_FALSE(drive.empty()) << "no free drive letter in " << devices;
    cases.push_back({"a mapped drive", drive + "\\main.zip"});
    const std::string server = "halvex-share-" + std::to_string(getpid());
    const std::string unc = devices + "/unc";
    if (!Exists(unc)) {
      ASSERT_EQ(mkdir(unc.c_str(), 0755), 0);
      links.push_back(unc);
    }
    ASSERT_EQ(mkdir((unc + "/" + server).c_str(), 0755), 0);
    links.push_back(unc + "/" + server);
    ASSERT_EQ(symlink(share.c_str(), (unc + "/" + server + "/releases").c_str()), 0);
    links.push_back(unc + "/" + server + "/releases");
    cases.push_back({"a UNC path", "\\\\" + server + "\\releases\\main.zip"});
    cases.push_back({"a UNC path with slashes", "//" + server + "/releases/main.zip"});
  }
  StartClientAndLauncher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(install_ + "/version.txt", "1.0");
    Write(install_ + "/res/logo.txt", "old logo");
    const std::string package = share + "/main.zip";
    const std::string descriptor_file = base_ + "/descriptor.json";
    ASSERT_EQ(RunReleaseTool({"--release", release_, "--output", package, "--url", c.address,
                              "--version", "2.0", "--descriptor", descriptor_file,
                              "--installation", install_, "--backup-list",
                              install_ + "/updater.bin"}),
              0);
    std::string descriptor = Read(descriptor_file);
    while (!descriptor.empty() && (descriptor.back() == '\n' || descriptor.back() == '\r'))
      descriptor.pop_back();
    const std::string source_bytes = Read(package);
    std::string out;
    ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
    EXPECT_TRUE(InOrder(out, {"[Download] copy " + c.address + ": ok, ",
                              "[Download] download package completed, result: 1",
                              "[UnzipFile] unzip file completed, result: 1"}))
        << out;
    EXPECT_TRUE(InOrder(out, {"更新成功，正在启动程序..."})) << out;
    EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
    EXPECT_EQ(Read(install_ + "/res/logo.txt"), "new logo");
    EXPECT_EQ(Read(install_ + "/res/icon.txt"), "new icon");
    EXPECT_EQ(Read(install_ + "/settings.ini"), "the user's own settings");
    // The source is read, never moved or changed; the copy in the temporary folder is gone.
    EXPECT_EQ(Read(package), source_bytes);
    EXPECT_FALSE(Exists(temp_dir_ + "/main.zip"));
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// A package path that leads nowhere fails as a failed download does: three attempts, each
// with its reason in the log, and nothing stopped or changed.
TEST_P(UpdaterTest, AFailedCopyChangesNothing) {
  const Target& t = GetParam();
  if (t.wine)
    GTEST_SKIP() << kWindowWaits;
  const std::string missing = t.PathFor(base_ + "/share/main.zip");
  const std::string descriptor_file = base_ + "/descriptor.json";
  ASSERT_EQ(RunReleaseTool({"--release", release_, "--output", base_ + "/main.zip", "--url",
                            missing, "--version", "2.0", "--descriptor", descriptor_file}),
            0);
  std::string descriptor = Read(descriptor_file);
  while (!descriptor.empty() && (descriptor.back() == '\n' || descriptor.back() == '\r'))
    descriptor.pop_back();
  StartClientAndLauncher();
  std::string out;
  ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
  const std::string attempt = "[Download] copy " + missing + ": failed, error 2: ";
  // The step's line comes from the update thread after its report, the failure page from the
  // window's thread on that report: their order between them is not fixed.
  EXPECT_TRUE(InOrder(out, {attempt, attempt, attempt,
                            "[Download] download package completed, result: 0"}))
      << out;
  EXPECT_TRUE(InOrder(out, {attempt, attempt, attempt, kFailurePage})) << out;
  ExpectOldInstallation();
  EXPECT_FALSE(Exists(temp_dir_ + "/main.zip"));
  EXPECT_EQ(StartedLines().size(), 2u);
  for (uint32_t pid : native_pids_)
    EXPECT_TRUE(test::ProcessRunning(pid)) << pid;
}

// The worker reports the failed download and only then writes its line, while the program
// ends as soon as the report arrives: the end must wait for the line, every time.
TEST_P(UpdaterTest, TheDownloadsLineIsWrittenBeforeTheProgramEnds) {
  if (GetParam().wine)
    GTEST_SKIP() << kWindowWaits;
  test::HttpResource missing;
  missing.status = 404;
  missing.fault_times = -1;
  std::string descriptor = PackAndServe(missing);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    std::string out;
    ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
    EXPECT_NE(out.find("[Download] download package completed, result: 0"), std::string::npos)
        << out;
  }
}

TEST_P(UpdaterTest, RollbackArgumentRestoresTheBackupOrStartsTheClientAnyway) {
  StartClientAndLauncher();
  std::string out;
  ASSERT_EQ(RunUpdater({"rollback"}, out), 1) << out;
  EXPECT_TRUE(InOrder(out, {"还原进度0%", "还原失败，尝试重新打开程序", "程序启动成功!"})) << out;
  EXPECT_NE(out.find("[UnzipFile] unzip file completed, result: 0"), std::string::npos) << out;
  ASSERT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 3; }, 10000));

  // Now with a backup: made from the old installation by the release tool's packer.
  std::string backup_src = base_ + "/old";
  ASSERT_TRUE(CreateFolder(Utf8ToWide(backup_src)));
  Write(backup_src + "/version.txt", "0.9");
  std::string pack = std::string(HALVEX_NATIVE_BUILD_DIR_DEFAULT) + "/bin/halvex-pack";
  ASSERT_EQ(e2e::RunProgram(Target{"native", "", "", false}, pack,
                            {"--release", backup_src, "--output", install_ + "/main.zip.bak",
                             "--url", "http://unused/"}),
            0);
  ASSERT_EQ(RunUpdater({"rollback"}, out), 1) << out;
  EXPECT_TRUE(InOrder(out, {"还原进度100%", "还原成功，正在启动程序...", "程序启动成功!"})) << out;
  EXPECT_EQ(Read(install_ + "/version.txt"), "0.9");
  EXPECT_FALSE(Exists(install_ + "/main.zip.bak"));
}

// An installation that holds its release's manifest: an update removes the files the new
// release dropped and leaves the user's own; a package whose file differs from the manifest it
// carries fails after its extraction, with a log line naming the file, and the window's restore
// brings back the old release, the dropped file included.
class ExactUpdaterTest : public UpdaterTest {
 protected:
  // The manifest text of |files| (paths relative to |folder|).
  static std::string ManifestText(const std::string& folder, std::vector<std::string> files,
                                  const std::string& wrong_path = std::string()) {
    std::sort(files.begin(), files.end());
    std::string text = "{\"format\":1,\"id\":7,\"files\":[";
    for (const std::string& file : files) {
      std::string path = folder + "/" + file;
      struct stat info;
      EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
      std::string sha256 = Sha256FileHex(Utf8ToWide(path));
      if (file == wrong_path)
        sha256 = std::string(64, '0');
      text += std::string(text.back() == '[' ? "" : ",") + "{\"path\":\"" + file +
              "\",\"size\":" + std::to_string(info.st_size) + ",\"sha256\":\"" + sha256 +
              "\",\"mode\":" + ((info.st_mode & S_IXUSR) != 0 ? "493" : "420") + "}";
    }
    return text + "]}\n";
  }

  // The old release's manifest in the installation (a file it has that the new one drops, and
  // the user's own settings it never listed), and the new one's in the release folder.
  void PrepareReleases(const std::string& wrong_path) {
    Write(install_ + "/res/old.txt", "dropped by the new release");
    Write(install_ + "/release-manifest.json",
          ManifestText(install_, {"version.txt", "res/logo.txt", "res/old.txt"}));
    Write(release_ + "/release-manifest.json",
          ManifestText(release_,
                       {GetParam().Exe("Halvex"), "version.txt", "res/logo.txt", "res/icon.txt",
                        "data.bin"},
                       wrong_path));
  }

  // The release tool always writes the manifest it computes, so a package whose manifest does
  // not match its files is put together here: every file of the release folder as it is, its
  // hand-written manifest included, served in place of the packed one. Returns |descriptor|
  // with that package's size and SHA-256.
  std::string ServeReleaseFolderAsIs(std::string descriptor) {
    std::vector<test::CraftedEntry> entries;
    for (const auto& [name, bytes] : test::ReadTree(Utf8ToWide(release_))) {
      if (name.back() == '/')
        continue;
      struct stat info;
      EXPECT_EQ(stat((release_ + "/" + name).c_str(), &info), 0) << name;
      test::CraftedEntry entry{name, bytes};
      entry.external_attributes = ((info.st_mode & S_IXUSR) != 0 ? 0100755u : 0100644u) << 16;
      entries.push_back(entry);
    }
    const std::string package = test::BuildArchive(entries);
    Write(base_ + "/main.zip", package);
    test::HttpResource resource;
    resource.body = package;
    server_.AddResource("/dl/main.zip", resource);
    auto replace_value = [&](const std::string& key, const std::string& value, bool quoted) {
      size_t start = descriptor.find("\"" + key + "\":");
      ASSERT_NE(start, std::string::npos) << descriptor;
      start += key.size() + 3;
      size_t end = quoted ? descriptor.find('"', start + 1) + 1 : descriptor.find_first_of(",}", start);
      descriptor.replace(start, end - start, quoted ? "\"" + value + "\"" : value);
    };
    replace_value("size", std::to_string(package.size()), false);
    replace_value("sha256", Sha256FileHex(Utf8ToWide(base_ + "/main.zip")), true);
    return descriptor;
  }
};

TEST_P(ExactUpdaterTest, RemovesWhatTheReleaseDropped) {
  PrepareReleases("");
  std::string descriptor = PackAndServe();
  std::string out;
  ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
  EXPECT_TRUE(InOrder(out, {"[UnzipFile] unzip file completed, result: 1", "程序启动成功!"}))
      << out;
  EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
  EXPECT_FALSE(Exists(install_ + "/res/old.txt"));
  EXPECT_EQ(Read(install_ + "/settings.ini"), "the user's own settings");
  EXPECT_TRUE(LogHasInOrder({"[RemoveFiles] remove files the release dropped completed, "
                             "removed: 1, result: 1",
                             "[VerifyFiles] verify installed files completed, files: 5, result: 1",
                             "[Result] update installed; client started"}))
      << LogText();
}

TEST_P(ExactUpdaterTest, AReleaseThatDiffersFromItsManifestIsRestored) {
  PrepareReleases("res/logo.txt");
  std::string descriptor = ServeReleaseFolderAsIs(PackAndServe());
  std::string out;
  ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
  // The window's texts and the worker's log lines come from two threads; each in its order.
  EXPECT_TRUE(InOrder(out, {"[VerifyFiles] ", "/res/logo.txt: content differs from the release's",
                            "[UnzipFile] unzip file completed, result: 0",
                            "[UnzipFile] unzip file completed, result: 1"}))
      << out;
  EXPECT_TRUE(InOrder(out, {"更新失败，准备还原...", "还原成功，正在启动程序..."})) << out;
  ExpectOldInstallation();
  EXPECT_EQ(Read(install_ + "/res/old.txt"), "dropped by the new release");
  EXPECT_FALSE(Exists(install_ + "/res/icon.txt"));  // created by the update, taken away
  EXPECT_FALSE(Exists(install_ + "/main.zip.bak"));
  EXPECT_TRUE(LogHasInOrder({"/res/logo.txt: content differs from the release's",
                             "[Result] update failed at the extraction, backup restored; client "
                             "started"}))
      << LogText();
}

INSTANTIATE_TEST_SUITE_P(Targets, ExactUpdaterTest, ::testing::ValuesIn(AvailableTargets()),
                         [](const auto& info) { return info.param.name; });

TEST_P(UpdaterTest, ASecondUpdaterLeavesTheFirstUndisturbed) {
  std::string descriptor = PackAndServe();
  const Target& t = GetParam();
  std::string first_out;
  RunOptions options;
  options.output = &first_out;
  if (!t.wine) {
    options.env["TMPDIR"] = tmp_;
    options.env.insert(kConsoleView);
  }
  Running first = Spawn(t, install_ + "/" + t.Exe("HalvexUpdater"), {descriptor}, options);
  ASSERT_TRUE(first.started());
  // Once the first is downloading, it holds the guard.
  ASSERT_TRUE(test::WaitUntil([&] { return server_.Requests("GET").size() == 1; }, 30000));
  std::string second_out;
  EXPECT_EQ(RunUpdater({"rollback"}, second_out), 1);
  EXPECT_EQ(second_out, "");
  EXPECT_EQ(Wait(first, 120000), 1);
  EXPECT_TRUE(InOrder(first_out, {"更新成功，正在启动程序...", "程序启动成功!"})) << first_out;
  EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
  EXPECT_EQ(server_.Requests("GET").size(), 1u);
}

TEST_P(UpdaterTest, WithoutAnArgumentItEndsAtOnce) {
  std::string out;
  EXPECT_EQ(RunUpdater({}, out), 0);
  EXPECT_EQ(out, "");
  if (GetParam().wine)
    GTEST_SKIP() << kWindowWaits;
  for (const char* bad : {"Rollback", "{\"file_url\":1} x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(RunUpdater({bad}, out), 1);
    EXPECT_NE(out.find("程序内部发生错误"), std::string::npos) << out;
  }
}

// The launcher logs its start and what became of it, each line with the launcher's own name.
TEST_P(UpdaterTest, TheLauncherLogsItsStartAndOutcome) {
  const Target& t = GetParam();
  RunOptions options;
  if (!t.wine)
    options.env["XDG_STATE_HOME"] = base_ + "/state";
  // The installation's launcher is a stand-in until here; this test runs the real one.
  ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(t.bin_dir + "/" + t.Exe("HalvexLauncher")),
                               Utf8ToWide(install_ + "/" + t.Exe("HalvexLauncher"))));
  options.timeout_ms = 60000;
  EXPECT_EQ(e2e::RunProgram(t, install_ + "/" + t.Exe("HalvexLauncher"), {}, options), 1);
  ASSERT_TRUE(test::WaitUntil([&] { return !StartedLines().empty(); }, 30000));
  std::vector<std::string> texts;
  for (const std::string& line : test::SplitLines(ReadLog())) {
    std::string text;
    if (test::IsLogLine(line, "HalvexLauncher", kHalvexVersion, &text))
      texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       std::string("[Start] HalvexLauncher ") + kHalvexVersion + " started",
                       "[Result] client started"}))
      << ReadLog();
}

// The updater downloads the delta made against the installed release and ends with the new
// release byte for byte, the dropped file gone and the user's own file untouched; a base file
// the user changed, or a delta for another release, sends it to the full package instead. Both
// releases are packed by the release tool, the delta with --previous, as a publisher makes them.
TEST_P(UpdaterTest, InstallsTheDeltaForTheInstalledReleaseElseTheFullPackage) {
  const Target& t = GetParam();
  const std::string client = Read(install_ + "/" + t.Exe("Halvex"));
  const std::string new_data = Read(release_ + "/data.bin");
  std::string old_data = new_data;
  old_data.replace(1000, 3000, test::PseudoRandomBytes(3000, 5));
  old_data.replace(300000, 100, std::string(100, 'x'));
  const std::map<std::string, std::string> before = {{t.Exe("Halvex"), client},
                                                     {"version.txt", "1.0"},
                                                     {"res/logo.txt", "old logo"},
                                                     {"data.bin", old_data},
                                                     {"old.txt", "the new release drops this"}};
  const std::map<std::string, std::string> after = {{t.Exe("Halvex"), client},
                                                    {"version.txt", "2.0"},
                                                    {"res/logo.txt", "new logo"},
                                                    {"res/icon.txt", "new icon"},
                                                    {"data.bin", new_data}};
  // The old release as its folder and full package; the installation will hold the manifest
  // that package carries.
  const std::string old_release = base_ + "/release-1.0";
  ASSERT_TRUE(CreateFolder(Utf8ToWide(old_release + "/res")));
  for (const auto& [path, bytes] : before) {
    if (path != t.Exe("Halvex"))
      Write(old_release + "/" + path, bytes);
  }
  // The client's program as the new release has it, its mode included: it is the same in both.
  ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(release_ + "/" + t.Exe("Halvex")),
                               Utf8ToWide(old_release + "/" + t.Exe("Halvex"))));
  ASSERT_EQ(RunReleaseTool({"--release", old_release, "--output", base_ + "/release-1.0.zip", "--url",
                            server_.Url("/dl/main.zip"), "--id", "1"}),
            0);
  std::string before_manifest;
  {
    File package = OpenFile(Utf8ToWide(base_ + "/release-1.0.zip"), FileMode::kRead);
    ASSERT_EQ(zip::ReadArchiveEntry(package, WideToUtf8(kReleaseManifestName), kMaxManifestBytes,
                                    before_manifest),
              zip::EntryReadResult::kRead);
  }
  const std::string base = ManifestHash(before_manifest);
  // The new release, with its delta against the old package beside the full package.
  const std::string released = PackAndServe({}, {"--id", "2", "--previous", base_ + "/release-1.0.zip"});
  std::string after_manifest;
  {
    File package = OpenFile(Utf8ToWide(base_ + "/main.zip"), FileMode::kRead);
    ASSERT_EQ(zip::ReadArchiveEntry(package, WideToUtf8(kReleaseManifestName), kMaxManifestBytes,
                                    after_manifest),
              zip::EntryReadResult::kRead);
  }
  const std::string delta_name = "main-delta-" + base.substr(0, 16) + ".zip";
  const std::string delta_target = "/dl/" + delta_name;
  const std::string delta = Read(base_ + "/" + delta_name);
  test::HttpResource resource;
  resource.body = delta;
  server_.AddResource(delta_target, resource);
  ASSERT_NE(released.find(base), std::string::npos) << released;
  ASSERT_LT(delta.size() * 10, Read(base_ + "/main.zip").size()) << "the delta is no delta";

  // The old release as installed (its manifest written once its files are there).
  auto install_old_release = [&] {
    // (The client the last run started still runs: its program, the same in both releases,
    // stays as it is.)
    for (const auto& [path, bytes] : before) {
      if (!Exists(install_ + "/" + path) || Read(install_ + "/" + path) != bytes)
        Write(install_ + "/" + path, bytes);
    }
    RemoveFile(Utf8ToWide(install_ + "/res/icon.txt"));
  };

  struct Case {
    const char* name;
    std::string delta_base;  // the base the descriptor names for its delta
    bool modify_base;        // the user changed data.bin after installing
    bool delta_used;
  };
  const Case cases[] = {
      {"a delta for the installed release", base, false, true},
      {"a base file the user modified", base, true, false},
      {"a delta for another release", test::Sha256Hex("another release"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_old_release();
    Write(install_ + "/" + WideToUtf8(kReleaseManifestName), before_manifest);
    if (c.modify_base)
      Write(install_ + "/data.bin", old_data + "the user's addition");
    std::string descriptor = released;
    descriptor.replace(descriptor.find(base), base.size(), c.delta_base);
    const size_t requests_before = server_.Requests("GET").size();
    const std::string log_before = ReadLog();

    std::string out;
    ASSERT_EQ(RunUpdater({descriptor}, out), 1) << out;
    EXPECT_TRUE(InOrder(out, {"[Download] download package completed, result: 1",
                              "[Backup] zip file completed, result: 1",
                              "[UnzipFile] unzip file completed, result: 1"}))
        << out;

    // Byte for byte the new release, its manifest the installation's record.
    for (const auto& [path, bytes] : after)
      EXPECT_EQ(Read(install_ + "/" + path), bytes) << path;
    EXPECT_EQ(Read(install_ + "/" + WideToUtf8(kReleaseManifestName)), after_manifest);
    EXPECT_EQ(Read(install_ + "/settings.ini"), "the user's own settings");
    EXPECT_FALSE(Exists(install_ + "/" + std::string(kDeltaControlName)));
    EXPECT_FALSE(Exists(install_ + "/main.zip.bak"));
    EXPECT_FALSE(Exists(temp_dir_ + "/main-delta-" + base.substr(0, 16) + ".zip"));

    std::vector<std::string> fetched;
    std::vector<test::HttpRequest> requests = server_.Requests("GET");
    for (size_t k = requests_before; k < requests.size(); ++k) {
      // As sent: the updater escapes what is not a letter or a digit.
      std::string target;
      const std::string& sent = requests[k].target;
      for (size_t at = 0; at < sent.size(); ++at) {
        if (sent[at] == '%' && at + 2 < sent.size()) {
          target.push_back(static_cast<char>(std::stoi(sent.substr(at + 1, 2), nullptr, 16)));
          at += 2;
        } else {
          target.push_back(sent[at]);
        }
      }
      fetched.push_back(target);
    }
    const bool got_delta =
        std::find(fetched.begin(), fetched.end(), delta_target) != fetched.end();
    const bool got_full =
        std::find(fetched.begin(), fetched.end(), "/dl/main.zip") != fetched.end();
    const std::string log = ReadLog().substr(log_before.size());
    const bool fell_back =
        log.find("[Delta] the delta package is not used, falling back to the full package: ") !=
        std::string::npos;
    SCOPED_TRACE(out);
    if (c.delta_used) {
      EXPECT_TRUE(got_delta);
      EXPECT_FALSE(got_full) << "only the delta is downloaded";
      EXPECT_FALSE(fell_back) << log;
      EXPECT_FALSE(Exists(install_ + "/old.txt")) << "the dropped file stays";
    } else if (c.modify_base) {
      EXPECT_TRUE(got_delta);
      EXPECT_TRUE(got_full);
      // One line says why, naming the file.
      EXPECT_NE(log.find("falling back to the full package: the installed data.bin is not the "
                         "file its patch was made against"),
                std::string::npos)
          << log;
    } else {
      EXPECT_FALSE(got_delta) << "a delta for another release is of no use";
      EXPECT_TRUE(got_full);
      EXPECT_FALSE(fell_back) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, UpdaterProxyTest, ::testing::ValuesIn(AvailableTargets()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Targets, UpdaterTest, ::testing::ValuesIn(AvailableTargets()),
                         [](const auto& info) { return info.param.name; });

// Linux: a client that starts the updater with its standard output piped into itself, and that
// the updater then ends. Every later console line goes into a pipe nobody reads any more; the
// update must still complete and the client come back.
class UpdaterOutputPipeTest : public UpdaterTest {
 protected:
  // Starts |program| of the installation with |in| and |out| as its standard streams.
  bool Start(const std::string& program, const std::vector<std::string>& args, int in, int out,
             test::Child& child) {
    test::SpawnOptions options;
    options.env["TMPDIR"] = tmp_;
    options.input_fd = in;
    options.output_fd = out;
    std::vector<std::u16string> wide_args;
    for (const std::string& a : args)
      wide_args.push_back(Utf8ToWide(a));
    return test::SpawnChild(Utf8ToWide(install_ + "/" + program), wide_args, child, options);
  }
};

TEST_P(UpdaterOutputPipeTest, CompletesWhenItsOutputReaderIsTheClientItEnds) {
  std::string descriptor = PackAndServe();
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ScopedFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  ScopedFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(null_fd.IsValid());
  test::Child client, updater;
  ASSERT_TRUE(Start("Halvex", {}, read_end.Get(), null_fd.Get(), client));
  ASSERT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 1; }, 30000));
  ASSERT_TRUE(Start("HalvexUpdater", {descriptor}, null_fd.Get(), write_end.Get(), updater));
  // From here on the client holds the only reading end.
  read_end.Reset();
  write_end.Reset();

  EXPECT_EQ(test::WaitChild(updater, 120000), 1);
  EXPECT_EQ(test::WaitChild(client, 10000), 128 + SIGKILL);  // the updater ended it
  EXPECT_EQ(Read(install_ + "/version.txt"), "2.0");
  EXPECT_EQ(Read(install_ + "/res/icon.txt"), "new icon");
  EXPECT_FALSE(Exists(install_ + "/main.zip.bak"));
  EXPECT_FALSE(Exists(tmp_ + "/main.zip"));
  ASSERT_TRUE(test::WaitUntil([&] { return StartedLines().size() == 2; }, 10000));
  EXPECT_EQ(StartedLines()[1].rfind("Halvex started", 0), 0u) << StartedLines()[1];
}

INSTANTIATE_TEST_SUITE_P(Native, UpdaterOutputPipeTest, ::testing::Values(AvailableTargets()[0]),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
}  // namespace halvex
