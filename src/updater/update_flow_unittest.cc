/*
 * Drives UpdateFlow through a Recorder that is both its UpdateView and its FlowSystem and writes
 * every call as one string into a single ordered log, so what the flow shows and what it does can
 * be compared with one table. Each test sets the Recorder's flags (command line readable, programs
 * start, release accepted, interrupted update present), calls StartFlow, then hands step reports
 * and timers to the flow through Feed in the listed order. It then checks the log, the last
 * progress value, the outcome lines or the number of delta packages the update was started with
 * against expected values.
 */
#include "updater/update_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/strings.h"
#include "updater/update_step.h"

namespace halvex {
namespace {

using Log = std::vector<std::string>;

// Turns the flow's UTF-16 texts into UTF-8 so that expectations can be written as ordinary string
// literals, the Chinese texts included.
std::string U8(const std::u16string& s) {
  return WideToUtf8(s);
}

// Strips the ".exe" the Windows build adds, so one table serves both builds.
std::string Exe(const std::u16string& name) {
  // The suffix is only cut when the name is longer than it. For example, "Halvex" plus the suffix
  // becomes "Halvex", a name that is only the suffix stays as it is, and a build whose suffix is
  // empty leaves every name unchanged.
  std::string s = U8(name);
  std::string suffix = U8(kExeSuffix);
  if (!suffix.empty() && s.size() > suffix.size() &&
      s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
    s.resize(s.size() - suffix.size());
  return s;
}

// Timers by name, so the tables read as the flow's own terms.
std::string TimerName(uintptr_t id) {
  // Only the three flow timers get names; any other id is logged as its number. For example,
  // UnknownTimer's id, one below TIMER_LAUNCH_RESULT, is logged as "99".
  switch (id) {
    case TIMER_LAUNCH_RESULT:
      return "TIMER_LAUNCH_RESULT";
    case TIMER_START_ROLLBACK:
      return "TIMER_START_ROLLBACK";
    case TIMER_QUIT:
      return "TIMER_QUIT";
  }
  return std::to_string(id);
}

// One log for what the flow shows and what it does, in order.
class Recorder : public UpdateView, public FlowSystem {
 public:
  // UpdateView
  void SetProgressValue(int value) override { Add("bar " + std::to_string(value)); }
  void SetProgressText(const std::u16string& text) override { Add("label " + U8(text)); }
  // Unlike the other view calls, this adds nothing to the log. Setting has_pages to false is how a
  // test sees which texts and page switches the flow skips.
  bool HasPages() override { return has_pages; }
  void SetStepText(const std::u16string& text) override { Add("step " + U8(text)); }
  void SetResultText(const std::u16string& text) override { Add("result " + U8(text)); }
  void SelectPage(int page) override { Add("page " + std::to_string(page)); }
  void EnableCloseButton(bool enabled) override { Add(enabled ? "close on" : "close off"); }
  // Overrides the default, which does nothing, so that every place where the flow stops and leaves
  // the end to the user appears in the log as "wait".
  void WaitForUser() override { Add("wait"); }

  // FlowSystem
  bool ParseCommandLine(UpdateRequest& r) override {
    // When it is refused, the flow's request stays default-constructed. The only test of this case
    // expects the internal-error page and nothing else.
    if (!command_line_ok)
      return false;
    // Copies the test's prepared request into the flow's own request_. Later changes the flow
    // makes, such as clearing deltas or switching rollback_mode, do not touch r.request.
    r = request;
    return true;
  }
  bool CheckRelease(const UpdateDescriptor&, std::string& why) override {
    // |why| is filled on every call, but the flow reads it only when the result is false. In that
    // case the text goes to WriteLogLine, not to this log.
    why = "a test's refusal";
    return release_ok;
  }
  void RecordInstalledRelease(const UpdateDescriptor& d) override {
    // The test requests never set an id, so the phase table expects "record release 0" after a
    // successful extraction.
    Add("record release " + std::to_string(d.id));
  }
  bool StartUpdate(const UpdateDescriptor& d,
                   const std::u16string& package,
                   const std::u16string& backup) override {
    Add("start update " + U8(d.file_url) + " " + U8(package) + " " + U8(backup));
    // Counts the deltas the flow actually passed on, after StartFlow may have cleared the
    // unverified ones. The delta test reads it back.
    started_deltas = d.deltas.size();
    // An empty address or package path refuses the start, which is how the "no address" cases
    // reach StartRequestedUpdate's failure branch.
    return !d.file_url.empty() && !package.empty();
  }
  bool StartRollback(const std::u16string& backup) override {
    Add("start rollback " + U8(backup));
    return true;
  }
  bool HasInterruptedUpdate() override { return interrupted; }
  bool KillProcessByName(const std::u16string& name) override {
    Add("kill " + Exe(name));
    return true;
  }
  bool RunProgram(const std::u16string& file, const std::u16string& parameters) override {
    Add("run " + Exe(file) + (parameters.empty() ? "" : " " + U8(parameters)));
    // One run_ok flag serves both RunProgram and RunProgramAsUser, so setting it false makes the
    // installer refuse to start and also makes the client launch fail.
    return run_ok;
  }
  bool RunProgramAsUser(const std::u16string& file, const std::u16string& parameters) override {
    Add("run as user " + Exe(file) + (parameters.empty() ? "" : " " + U8(parameters)));
    return run_ok;
  }
  bool RemoveFile(const std::u16string& path) override {
    Add("remove " + U8(path));
    return true;
  }
  bool PublishWindow(message_layer::WindowHandle window, int32_t state) override {
    Add("publish " + std::to_string(window) + " " + std::to_string(state));
    return true;
  }
  // A fixed folder, so the launch entry always reads "run as user INST", then the separator, then
  // "Halvex", on every platform.
  std::u16string ModuleFolder() override { return u"INST"; }
  bool StartTimer(message_layer::WindowHandle, uintptr_t id, uint32_t ms) override {
    Add("timer " + TimerName(id) + " " + std::to_string(ms));
    return true;
  }
  void StopTimer(message_layer::WindowHandle, uintptr_t id) override {
    Add("kill timer " + TimerName(id));
  }
  void PostQuit(int code) override { Add("quit " + std::to_string(code)); }

  void Add(const std::string& entry) { log.push_back(entry); }

  // Shared by both roles, so entries from view calls and from system calls interleave in the exact
  // order the flow made them.
  Log log;
  bool has_pages = true;
  bool command_line_ok = true;
  bool run_ok = true;
  bool interrupted = false;
  bool release_ok = true;
  UpdateRequest request;
  size_t started_deltas = 0;  // how many delta packages the update was started with
};

// Addresses are short dummy paths. is_force selects installer mode, in which the downloaded file
// is run and the progress follows the download 1 : 1 up to 80.
UpdateRequest UpdateArgs(bool is_force = false) {
  UpdateRequest r;
  r.descriptor.file_url = u"http://h/p.zip";
  r.descriptor.is_force = is_force;
  r.package_path = u"T/main.zip";
  r.backup_path = u"I/main.zip.bak";
  return r;
}

// No address and no package path: with rollback_mode 1, StartFlow neither checks the release nor
// calls StartUpdate, so these fields are never read.
UpdateRequest RollbackArgs() {
  UpdateRequest r;
  r.rollback_mode = 1;
  r.backup_path = u"I/main.zip.bak";
  return r;
}

// The platform's path separator as UTF-8, used to build the expected launch path.
const std::string kSep = U8(kPathSeparator);

// One event fed to the flow after StartFlow: a step report or a timer.
struct Event {
  // kind_or_id holds an UpdateStep for step events and a FlowTimer, narrowed to int32_t, for timer
  // events. value matters only for steps.
  enum { kStep, kTimer } type;
  int32_t kind_or_id;
  intptr_t value;
};
Event Step(UpdateStep kind, intptr_t value) {
  return {Event::kStep, kind, value};
}
Event Timer(FlowTimer id) {
  return {Event::kTimer, static_cast<int32_t>(id), 0};
}

// Hands |events| to the flow in their order.
void Feed(UpdateFlow& flow, const std::vector<Event>& events) {
  // Calls are made synchronously and one after another. Timers the flow starts never fire by
  // themselves: TIMER_QUIT, for example, runs only when a case lists it.
  for (const Event& e : events) {
    if (e.type == Event::kStep)
      flow.OnUpdateStep(e.kind_or_id, e.value);
    else
      flow.OnFlowTimer(static_cast<uintptr_t>(e.kind_or_id));
  }
}

// Kinds and timers the flow does not know, just outside the named ones.
constexpr int32_t kKindBelowSteps = STEP_DOWNLOAD_PROGRESS - 1;
// With kKindBelowSteps, one past each end of the named step range. The flow's switch treats both
// as unknown, but OnUpdateStep still stores them in last_step_.
constexpr int32_t kKindAboveSteps = STEP_UNZIP_DONE + 1;
Event UnknownStep(int32_t kind, intptr_t value) {
  return {Event::kStep, kind, value};
}
Event UnknownTimer() {
  // One below the lowest flow timer, so OnFlowTimer falls into its default branch.
  return {Event::kTimer, static_cast<int32_t>(TIMER_LAUNCH_RESULT) - 1, 0};
}

// Aggregate-initialised by position: a case that sets trailing flags gives interrupted first and
// release_ok second. Cases that give neither get no interruption and an accepted release.
struct PhaseCase {
  const char* name;
  UpdateRequest request;
  bool command_line_ok;
  bool run_ok;
  std::vector<Event> events;
  Log expected;              // everything logged after StartFlow's own entries
  Log start;                 // what StartFlow logs
  bool interrupted = false;  // an earlier update's marker and backup are there
  bool release_ok = true;    // the release passes the signature check
};

TEST(UpdateFlowTest, EveryPhaseShowsAndDoesWhatItShould) {
  // Close is on at the start because last_step_ begins at 0 and SetProgress enables the button
  // while last_step_ is not past STEP_DOWNLOAD_DONE.
  const Log kStartUpdate = {"close on", "label 更新进度0%", "bar 0",
                            "start update http://h/p.zip T/main.zip I/main.zip.bak"};
  const Log kStartRollback = {"close on", "label 还原进度0%", "bar 0",
                              "start rollback I/main.zip.bak"};
  const std::string kLaunch[] = {"kill HalvexLauncher", "kill Halvex",
                                 "run as user INST" + kSep + "Halvex"};
  PhaseCase cases[] = {
      {"command line unusable",
       UpdateArgs(),
       false,
       true,
       {},
       {},
       {"close on", "result 程序内部发生错误", "page 1", "wait"}},
      {"no address: StartUpdate refused",
       [] {
         // Clearing the address makes StartUpdate refuse. The expected entry shows a double space
         // where the empty URL would be, followed by "wait".
         UpdateRequest r = UpdateArgs();
         r.descriptor.file_url.clear();
         return r;
       }(),
       true,
       true,
       {},
       {},
       {"close on", "label 更新进度0%", "bar 0", "start update  T/main.zip I/main.zip.bak",
        "wait"}},
      {"downloading",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_DOWNLOAD_PROGRESS, 50)},
       {"step 正在下载安装包，请耐心等待", "page 0", "close on", "label 更新进度40%", "bar 40"},
       kStartUpdate},
      {"download failed",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_DOWNLOAD_DONE, 0)},
       {"close on", "result 更新失败，请到官网下载客户端", "page 1", "wait"},
       kStartUpdate},
      {"downloaded",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_DOWNLOAD_DONE, 1)},
       {"step 下载完成，准备安装", "page 0", "close on", "label 更新进度80%", "bar 80",
        "kill HalvexLauncher", "kill Halvex"},
       kStartUpdate},
      {"installer handed over",
       UpdateArgs(true),
       true,
       true,
       {Step(STEP_DOWNLOAD_DONE, 1)},
       {"step 下载完成，准备安装", "page 0", "run T/main.zip", "close on", "label 更新进度100%",
        "bar 100", "kill HalvexLauncher", "kill Halvex", "wait"},
       kStartUpdate},
      {"installer refused",
       UpdateArgs(true),
       true,
       false,
       {Step(STEP_DOWNLOAD_DONE, 1)},
       {"step 下载完成，准备安装", "page 0", "run T/main.zip", "close on",
        "result 更新失败，请到官网下载客户端", "page 1", "wait"},
       kStartUpdate},
      {"backing up",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_BACKUP_PROGRESS, 66)},
       {"close off", "label 更新进度86%", "bar 86"},
       kStartUpdate},
      {"installing",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_BACKUP_DONE, 1), Step(STEP_UNZIP_PROGRESS, 44)},
       {"close off", "label 更新进度90%", "bar 90", "step 正在安装，请勿关闭窗口", "page 0",
        "close off", "label 更新进度94%", "bar 94"},
       kStartUpdate},
      {"backup not written: nothing installed, the client started again",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_BACKUP_DONE, 0), Timer(TIMER_LAUNCH_RESULT)},
       {"close on", "result 更新失败，请到官网下载客户端", "page 1", kLaunch[0], kLaunch[1],
        kLaunch[2], "publish 77 1", "timer TIMER_LAUNCH_RESULT 500",
        "kill timer TIMER_LAUNCH_RESULT", "result 程序启动成功!", "timer TIMER_QUIT 1000"},
       kStartUpdate},
      {"updated, launch reported, quit",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_UNZIP_DONE, 1), Timer(TIMER_LAUNCH_RESULT), Timer(TIMER_QUIT)},
       {"close on", "close off", "label 更新进度100%", "bar 100", "close on",
        "result 更新成功，正在启动程序...", "page 1", "record release 0", kLaunch[0], kLaunch[1],
        kLaunch[2], "remove I/main.zip.bak", "publish 77 1", "timer TIMER_LAUNCH_RESULT 500",
        "kill timer TIMER_LAUNCH_RESULT", "result 程序启动成功!", "timer TIMER_QUIT 1000",
        "kill timer TIMER_QUIT", "quit 0"},
       kStartUpdate},
      {"update failed, restore pending, restoring",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_UNZIP_DONE, 0), Timer(TIMER_START_ROLLBACK), Step(STEP_UNZIP_PROGRESS, 44)},
       {"close on", "close on", "result 更新失败，准备还原...", "page 1",
        "timer TIMER_START_ROLLBACK 500", "kill timer TIMER_START_ROLLBACK", "close off",
        "label 还原进度0%", "bar 0", "page 0", "start rollback I/main.zip.bak", "close off",
        "label 还原进度44%", "bar 44"},
       kStartUpdate},
      {"restored",
       RollbackArgs(),
       true,
       true,
       {Step(STEP_UNZIP_DONE, 1), Timer(TIMER_LAUNCH_RESULT)},
       {"close on", "close off", "label 还原进度100%", "bar 100", "close on",
        "result 还原成功，正在启动程序...", "page 1", kLaunch[0], kLaunch[1], kLaunch[2],
        "publish 77 1", "timer TIMER_LAUNCH_RESULT 500", "kill timer TIMER_LAUNCH_RESULT",
        "result 程序启动成功!", "timer TIMER_QUIT 1000"},
       kStartRollback},
      {"restore failed, client not started",
       RollbackArgs(),
       true,
       false,
       {Step(STEP_UNZIP_DONE, 0), Timer(TIMER_LAUNCH_RESULT)},
       {"close on", "close on", "result 还原失败，尝试重新打开程序", "page 1", kLaunch[0],
        kLaunch[1], kLaunch[2], "publish 77 1", "timer TIMER_LAUNCH_RESULT 500",
        "kill timer TIMER_LAUNCH_RESULT", "result 程序启动失败，请手动打开程序",
        "timer TIMER_QUIT 1000"},
       kStartRollback},
      {"interrupted update restored first, then the update runs",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_UNZIP_PROGRESS, 100), Step(STEP_UNZIP_DONE, 1)},
       {"close off", "label 还原进度100%", "bar 100", "close off", "label 更新进度0%", "bar 0",
        "start update http://h/p.zip T/main.zip I/main.zip.bak"},
       {"close on", "label 还原进度0%", "bar 0", "start rollback I/main.zip.bak"},
       true},
      {"interrupted update not restored: no update over it",
       UpdateArgs(),
       true,
       true,
       {Step(STEP_UNZIP_DONE, 0)},
       {"close on", "close on", "result 还原失败，尝试重新打开程序", "page 1", kLaunch[0],
        kLaunch[1], kLaunch[2], "publish 77 1", "timer TIMER_LAUNCH_RESULT 500"},
       {"close on", "label 还原进度0%", "bar 0", "start rollback I/main.zip.bak"},
       true},
      {"rollback asked: the ordinary restore, whatever is pending",
       RollbackArgs(),
       true,
       true,
       {},
       {},
       kStartRollback,
       true},
      {"release refused: the failure page, nothing fetched, stopped or started",
       UpdateArgs(),
       true,
       true,
       {},
       {},
       {"close on", "result 更新失败，请到官网下载客户端", "page 1", "wait"},
       false,
       false},
      {"release refused: an interrupted update is left to the launcher's restore",
       UpdateArgs(),
       true,
       true,
       {},
       {},
       {"close on", "result 更新失败，请到官网下载客户端", "page 1", "wait"},
       true,
       false},
      {"rollback asked: no release to check",
       RollbackArgs(),
       true,
       true,
       {},
       {},
       kStartRollback,
       false,
       false},
      {"unknown kinds and timers change nothing",
       UpdateArgs(),
       true,
       true,
       {UnknownStep(kKindBelowSteps, 5), UnknownStep(kKindAboveSteps, 5), UnknownTimer()},
       {},
       kStartUpdate},
  };
  // Each case gets a fresh Recorder and flow. Window 77 makes every PublishWindow entry read
  // "publish 77 1".
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.request = c.request;
    r.command_line_ok = c.command_line_ok;
    r.run_ok = c.run_ok;
    r.interrupted = c.interrupted;
    r.release_ok = c.release_ok;
    UpdateFlow flow(&r, &r);
    flow.set_window(77);
    flow.StartFlow();
    // StartFlow's own entries are checked first and then cleared, so |expected| holds only the
    // reactions to the fed events. For example, the 50 % download gives 50 * 80 / 100 = 40, so
    // "bar 40".
    EXPECT_EQ(r.log, c.start);
    r.log.clear();
    Feed(flow, c.events);
    EXPECT_EQ(r.log, c.expected);
  }
}

// The last progress value after one report, or -1 when the bar was left alone.
int BarAfter(bool is_force, int32_t rollback_mode, int32_t kind, intptr_t value) {
  // Returns the last "bar" entry after one report. StartFlow's "bar 0" is cleared first so it
  // cannot be mistaken for the report's value.
  Recorder r;
  r.request = rollback_mode ? RollbackArgs() : UpdateArgs(is_force);
  UpdateFlow flow(&r, &r);
  flow.StartFlow();
  r.log.clear();
  flow.OnUpdateStep(kind, value);
  int bar = -1;
  for (const std::string& entry : r.log) {
    // rfind at position 0 is a prefix test: only entries that begin with "bar " count, and the
    // number after those four characters is parsed.
    if (entry.rfind("bar ", 0) == 0)
      bar = std::stoi(entry.substr(4));
  }
  return bar;
}

// Worked examples of the cases: a download value of 6 gives 6 * 80 / 100 = 4, which is not above
// 4, so the bar is untouched (-1), while 7 gives 5. A backup value of 500 gives a tenth of 50,
// clamped to 10, so 90. Extraction at 84 gives 90 + 8 = 98 in update mode and 84 itself in
// rollback mode.
TEST(UpdateFlowTest, ProgressArithmetic) {
  struct Case {
    bool is_force;
    int32_t rollback;
    UpdateStep kind;
    intptr_t value;
    int bar;
  } cases[] = {
      // The download fills 0 to 80; small values leave the bar alone.
      {false, 0, STEP_DOWNLOAD_PROGRESS, 0, -1},
      {false, 0, STEP_DOWNLOAD_PROGRESS, 6, -1},
      {false, 0, STEP_DOWNLOAD_PROGRESS, 7, 5},
      {false, 0, STEP_DOWNLOAD_PROGRESS, 99, 79},
      {false, 0, STEP_DOWNLOAD_PROGRESS, 100, 80},
      // Installer mode runs 1 : 1 and stops at 80.
      {true, 0, STEP_DOWNLOAD_PROGRESS, 4, -1},
      {true, 0, STEP_DOWNLOAD_PROGRESS, 5, 5},
      {true, 0, STEP_DOWNLOAD_PROGRESS, 79, 79},
      {true, 0, STEP_DOWNLOAD_PROGRESS, 80, 80},
      {true, 0, STEP_DOWNLOAD_PROGRESS, 100, 80},
      // Backup 80..90, extraction 90..100, a restore 0..100.
      {false, 0, STEP_BACKUP_PROGRESS, 0, 80},
      {false, 0, STEP_BACKUP_PROGRESS, 33, 83},
      {false, 0, STEP_BACKUP_PROGRESS, 100, 90},
      {false, 0, STEP_BACKUP_PROGRESS, 500, 90},
      {false, 0, STEP_UNZIP_PROGRESS, 4, 90},
      {false, 0, STEP_UNZIP_PROGRESS, 84, 98},
      {false, 0, STEP_UNZIP_PROGRESS, 100, 100},
      {false, 1, STEP_UNZIP_PROGRESS, 4, 4},
      {false, 1, STEP_UNZIP_PROGRESS, 84, 84},
      {false, 1, STEP_UNZIP_PROGRESS, 100, 100},
      {false, 0, STEP_BACKUP_DONE, 0, -1},  // no backup: nothing more is installed
      {false, 0, STEP_BACKUP_DONE, 1, 90},
  };
  // Each row is traced with all its inputs, so a failing row names itself. The rollback rows use
  // RollbackArgs and therefore never pass through the release check.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "force " << c.is_force << " rollback " << c.rollback
                                      << " kind " << c.kind << " value " << c.value);
    EXPECT_EQ(BarAfter(c.is_force, c.rollback, c.kind, c.value), c.bar);
  }
}

// Unknown kinds are still stored in last_step_, and SetProgress compares it with
// STEP_DOWNLOAD_DONE. A kind above the steps therefore disables the close button, and a kind below
// them enables it again.
TEST(UpdateFlowTest, UnknownKindsAreRememberedAndCloseTheButtonLater) {
  Recorder r;
  r.request = UpdateArgs();
  UpdateFlow flow(&r, &r);
  flow.StartFlow();
  flow.OnUpdateStep(kKindAboveSteps, 0);
  EXPECT_EQ(flow.last_step(), kKindAboveSteps);
  r.log.clear();
  flow.SetProgress(3);
  EXPECT_EQ(r.log.front(), "close off");
  flow.OnUpdateStep(kKindBelowSteps, 0);
  r.log.clear();
  flow.SetProgress(3);
  EXPECT_EQ(r.log.front(), "close on");
}

// Without the page switch, the step and result texts and the page changes disappear, but progress,
// process ends, timers and the restore run as usual. TIMER_START_ROLLBACK also skips its
// SetProgress(0) in this case.
TEST(UpdateFlowTest, WithoutThePageSwitchTextsAreNotShown) {
  Recorder r;
  r.has_pages = false;
  r.request = UpdateArgs();
  UpdateFlow flow(&r, &r);
  flow.StartFlow();
  r.log.clear();
  flow.OnUpdateStep(STEP_DOWNLOAD_DONE, 1);
  flow.OnUpdateStep(STEP_UNZIP_DONE, 0);
  flow.OnFlowTimer(TIMER_START_ROLLBACK);
  EXPECT_EQ(r.log, (Log{"close on", "label 更新进度80%", "bar 80", "kill HalvexLauncher",
                        "kill Halvex", "close on", "close on", "timer TIMER_START_ROLLBACK 500",
                        "kill timer TIMER_START_ROLLBACK", "start rollback I/main.zip.bak"}));
}

// What the log file keeps of each run: one outcome line, written when the run's end is known,
// with whether the client was started.
TEST(UpdateFlowTest, EveryRunLogsItsOutcome) {
  // Collects the outcome lines in place of the base LogOutcome, which writes them to the log file,
  // so each run's single final line can be compared.
  class OutcomeRecorder : public Recorder {
   public:
    void LogOutcome(const std::string& line) override { outcomes.push_back(line); }
    Log outcomes;
  };
  // The trailing flags are positional as well: command_line_ok, run_ok, release_ok, interrupted.
  // For example, "installer refused" passes true, false, which means run_ok is false.
  struct Case {
    const char* name;
    UpdateRequest request;
    std::vector<Event> events;
    Log expected;
    bool command_line_ok = true;
    bool run_ok = true;
    bool release_ok = true;
    bool interrupted = false;
  } cases[] = {
      {"command line unusable", UpdateArgs(), {},
       {"[Result] the command line could not be read, nothing was done; the client was not "
        "started"},
       false},
      {"release refused", UpdateArgs(), {},
       {"[Result] release refused, nothing was changed; the client was not started"}, true, true,
       false},
      {"no address",
       [] {
         UpdateRequest r = UpdateArgs();
         r.descriptor.file_url.clear();
         return r;
       }(),
       {},
       {"[Result] the update could not be started, nothing was changed; the client was not "
        "started"}},
      {"still downloading: no outcome yet", UpdateArgs(), {Step(STEP_DOWNLOAD_PROGRESS, 50)}, {}},
      {"download failed", UpdateArgs(), {Step(STEP_DOWNLOAD_DONE, 0)},
       {"[Result] update failed at the download, nothing was changed; the client was not "
        "started"}},
      {"installer started", UpdateArgs(true), {Step(STEP_DOWNLOAD_DONE, 1)},
       {"[Result] installer downloaded and started"}},
      {"installer refused", UpdateArgs(true), {Step(STEP_DOWNLOAD_DONE, 1)},
       {"[Result] the downloaded installer could not be started; the client was not started"},
       true, false},
      {"backup not written",
       UpdateArgs(),
       {Step(STEP_BACKUP_DONE, 0), Timer(TIMER_LAUNCH_RESULT)},
       {"[Result] update failed at the backup, nothing was installed; client started"}},
      {"installed, the client started",
       UpdateArgs(),
       {Step(STEP_DOWNLOAD_DONE, 1), Step(STEP_BACKUP_DONE, 1), Step(STEP_UNZIP_DONE, 1),
        Timer(TIMER_LAUNCH_RESULT), Timer(TIMER_QUIT)},
       {"[Result] update installed; client started"}},
      {"installed, the client did not start",
       UpdateArgs(),
       {Step(STEP_UNZIP_DONE, 1), Timer(TIMER_LAUNCH_RESULT)},
       {"[Result] update installed; the client could not be started"},
       true, false},
      {"extraction failed, restored",
       UpdateArgs(),
       {Step(STEP_UNZIP_DONE, 0), Timer(TIMER_START_ROLLBACK), Step(STEP_UNZIP_DONE, 1),
        Timer(TIMER_LAUNCH_RESULT)},
       {"[Result] update failed at the extraction, backup restored; client started"}},
      {"extraction failed, restore failed",
       UpdateArgs(),
       {Step(STEP_UNZIP_DONE, 0), Timer(TIMER_START_ROLLBACK), Step(STEP_UNZIP_DONE, 0),
        Timer(TIMER_LAUNCH_RESULT)},
       {"[Result] update failed at the extraction, restore failed; client started"}},
      {"restore asked for", RollbackArgs(), {Step(STEP_UNZIP_DONE, 1), Timer(TIMER_LAUNCH_RESULT)},
       {"[Result] backup restored; client started"}},
      {"interrupted update not restorable",
       UpdateArgs(),
       {Step(STEP_UNZIP_DONE, 0), Timer(TIMER_LAUNCH_RESULT)},
       {"[Result] an interrupted update could not be restored, the requested update was not "
        "run; client started"},
       true, true, true, true},
  };
  // No window is set here, so the flow uses handle 0; the outcome lines do not include it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutcomeRecorder r;
    r.request = c.request;
    r.command_line_ok = c.command_line_ok;
    r.run_ok = c.run_ok;
    r.release_ok = c.release_ok;
    r.interrupted = c.interrupted;
    UpdateFlow flow(&r, &r);
    flow.StartFlow();
    Feed(flow, c.events);
    // The runs still waiting on the user or on the worker must log nothing. A restore that follows
    // a failed extraction extends the outcome, giving for example "update failed at the
    // extraction, backup restored".
    EXPECT_EQ(r.outcomes, c.expected);
  }
}

// Deltas whose own signature does not verify are dropped before the update starts, and the
// release itself still installs from its full package.
TEST(UpdateFlowTest, UnverifiedDeltasAreDroppedAndTheFullPackageStays) {
  class DeltaRecorder : public Recorder {
   public:
    // Logs the number of deltas it was asked about, so a test can tell whether the flow called it
    // at all and with how many packages.
    bool CheckDeltas(const UpdateDescriptor& d) override {
      Add("check deltas " + std::to_string(d.deltas.size()));
      return deltas_ok;
    }
    bool deltas_ok = true;
  };
  struct Case {
    const char* name;
    size_t deltas;
    bool deltas_ok;
    bool release_ok;
    size_t started_with;
    bool checked;
  } const cases[] = {
      {"verified deltas are kept", 2, true, true, 2, true},
      {"unverified deltas are dropped", 2, false, true, 0, true},
      {"no deltas, nothing to check", 0, false, true, 0, false},
      {"a refused release is not asked about its deltas", 1, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeltaRecorder r;
    r.request = UpdateArgs();
    // Default-constructed entries are enough, because only the count is checked by CheckDeltas and
    // StartUpdate here.
    r.request.descriptor.deltas.resize(c.deltas);
    r.deltas_ok = c.deltas_ok;
    r.release_ok = c.release_ok;
    // A value no case expects, so a result of 0 shows that StartUpdate ran with the deltas cleared
    // rather than not running.
    r.started_deltas = 99;
    UpdateFlow flow(&r, &r);
    flow.StartFlow();
    // Without deltas the check is skipped even when deltas_ok is false. A refused release returns
    // before the delta check, so it is not reached either.
    bool checked = std::find(r.log.begin(), r.log.end(),
                             "check deltas " + std::to_string(c.deltas)) != r.log.end();
    EXPECT_EQ(checked, c.checked);
    bool started =
        std::find(r.log.begin(), r.log.end(),
                  "start update http://h/p.zip T/main.zip I/main.zip.bak") != r.log.end();
    // The update starts exactly when the release is accepted. The verdict on the deltas alone
    // never prevents the start.
    EXPECT_EQ(started, c.release_ok);
    // The delta count is only compared when the update was started. Otherwise the sentinel 99 is
    // still in place and says nothing.
    if (c.release_ok) {
      EXPECT_EQ(r.started_deltas, c.started_with);
    }
  }
}

}  // namespace
}  // namespace halvex
