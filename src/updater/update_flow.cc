#include "updater/update_flow.h"

#include <string>

#include "common/log.h"
#include "common/platform.h"
#include "common/strings.h"
#include "updater/update_step.h"

namespace halvex {

namespace {

constexpr char16_t kTextDownloading[] = u"正在下载安装包，请耐心等待";
constexpr char16_t kTextDownloaded[] = u"下载完成，准备安装";
constexpr char16_t kTextInstalling[] = u"正在安装，请勿关闭窗口";
constexpr char16_t kTextDownloadFailed[] = u"更新失败，请到官网下载客户端";
constexpr char16_t kTextInternalError[] = u"程序内部发生错误";
constexpr char16_t kTextUpdated[] = u"更新成功，正在启动程序...";
constexpr char16_t kTextUpdateFailed[] = u"更新失败，准备还原...";
constexpr char16_t kTextRestored[] = u"还原成功，正在启动程序...";
constexpr char16_t kTextRestoreFailed[] = u"还原失败，尝试重新打开程序";
constexpr char16_t kTextLaunched[] = u"程序启动成功!";
constexpr char16_t kTextLaunchFailed[] = u"程序启动失败，请手动打开程序";

std::u16string ExeName(const char16_t* stem) {
  return std::u16string(stem) + kExeSuffix;
}

}  // namespace

void FlowSystem::LogOutcome(const std::string& line) {
  WriteLogFileLine(line);
}

UpdateFlow::UpdateFlow(UpdateView* view, FlowSystem* system) : view_(view), system_(system) {}

void UpdateFlow::LogFinalOutcome(const std::string& outcome) {
  system_->LogOutcome("[Result] " + outcome + "; the client was not started");
}

void UpdateFlow::SetProgress(int value) {
  // The user may close the window only while nothing has been changed on disk yet.
  view_->EnableCloseButton(last_step_ <= STEP_DOWNLOAD_DONE);
  std::u16string text = request_.rollback_mode == 1 ? u"还原进度" : u"更新进度";
  text += Utf8ToWide(std::to_string(value)) + u"%";
  view_->SetProgressText(text);
  view_->SetProgressValue(value);
}

void UpdateFlow::ShowStepTip(const std::u16string& text) {
  if (!view_->HasPages())
    return;
  view_->SetStepText(text);
  view_->SelectPage(0);
}

void UpdateFlow::ShowResult(const std::u16string& text) {
  view_->EnableCloseButton(true);
  if (!view_->HasPages())
    return;
  view_->SetResultText(text);
  view_->SelectPage(1);
}

void UpdateFlow::StartFlow() {
  if (!system_->ParseCommandLine(request_)) {
    LogFinalOutcome("the command line could not be read, nothing was done");
    ShowResult(kTextInternalError);
    view_->WaitForUser();
    return;
  }
  std::string why;
  if (request_.rollback_mode == 0 && !system_->CheckRelease(request_.descriptor, why)) {
    // Not a release of the publisher's (or an old one): refused before anything is fetched,
    // stopped or changed, as a download that failed; the client keeps running.
    WriteLogLine("[Verify] release refused: " + why);
    LogFinalOutcome("release refused, nothing was changed");
    ShowResult(kTextDownloadFailed);
    view_->WaitForUser();
    return;
  }
  if (request_.rollback_mode == 0 && !request_.descriptor.deltas.empty() &&
      !system_->CheckDeltas(request_.descriptor)) {
    // The release itself is vouched for, its deltas are not: the full package still is.
    WriteLogLine(
        "[Verify] delta packages ignored (their signature does not verify under a "
        "configured key), the full package is used");
    request_.descriptor.deltas.clear();
  }
  if (request_.rollback_mode == 0 && system_->HasInterruptedUpdate()) {
    // An earlier update was cut off in the middle of its extraction, so the installation may
    // be half old, half new: its backup goes back first, then the requested update runs.
    recovering_ = true;
    request_.rollback_mode = 1;
    SetProgress(0);
    system_->StartRollback(request_.backup_path);
    return;
  }
  SetProgress(0);
  if (request_.rollback_mode == 1)
    system_->StartRollback(request_.backup_path);
  else
    StartRequestedUpdate();
}

void UpdateFlow::StartRequestedUpdate() {
  if (!system_->StartUpdate(request_.descriptor, request_.package_path, request_.backup_path)) {
    // Nothing to download (no address): the window stays as it is until the user closes it.
    LogFinalOutcome("the update could not be started, nothing was changed");
    view_->WaitForUser();
  }
}

void UpdateFlow::OnRecoveryFinished(bool ok) {
  recovering_ = false;
  request_.rollback_mode = 0;
  if (ok) {
    SetProgress(0);
    StartRequestedUpdate();
    return;
  }
  // The installation could not be brought back; updating over it would only make it worse.
  outcome_ = "an interrupted update could not be restored, the requested update was not run";
  view_->EnableCloseButton(true);
  ShowResult(kTextRestoreFailed);
  RestartClientAndFinish();
}

void UpdateFlow::OnUpdateStep(int32_t kind, intptr_t value) {
  last_step_ = kind;
  int tenth = static_cast<int>(value * 10 / 100);
  if (tenth > 10)
    tenth = 10;
  switch (kind) {
    case STEP_DOWNLOAD_PROGRESS: {
      ShowStepTip(kTextDownloading);
      // The download fills 0 to 80; in installer mode it runs 1 : 1 and stops at 80.
      int shown = static_cast<int>(value * (request_.descriptor.is_force ? 100 : 80) / 100);
      if (shown > 80)
        SetProgress(80);
      else if (shown > 4)
        SetProgress(shown);
      break;
    }
    case STEP_DOWNLOAD_DONE:
      if (value == 0) {
        LogFinalOutcome("update failed at the download, nothing was changed");
        ShowResult(kTextDownloadFailed);
        view_->WaitForUser();
        break;
      }
      ShowStepTip(kTextDownloaded);
      if (request_.descriptor.is_force) {
        // Installer mode: the downloaded file is an installer that the shell opens.
        if (!system_->RunProgram(request_.package_path, u"")) {
          LogFinalOutcome("the downloaded installer could not be started");
          ShowResult(kTextDownloadFailed);
          view_->WaitForUser();
          break;
        }
        SetProgress(100);
      } else {
        SetProgress(80);
      }
      // The files about to be replaced must not be in use.
      system_->KillProcessByName(ExeName(u"HalvexLauncher"));
      system_->KillProcessByName(ExeName(u"Halvex"));
      if (request_.descriptor.is_force) {
        system_->LogOutcome("[Result] installer downloaded and started");
        view_->WaitForUser();  // the installer takes over; no further report comes
      }
      break;
    case STEP_BACKUP_PROGRESS:
      SetProgress(80 + tenth);
      break;
    case STEP_BACKUP_DONE:
      if (value == 0) {
        // The backup could not be written completely, so the worker installed nothing: without
        // a backup a failed extraction could not be undone. Every file is as it was; the
        // client comes back and the program ends as after any finished update.
        outcome_ = "update failed at the backup, nothing was installed";
        ShowResult(kTextDownloadFailed);
        RestartClientAndFinish();
        break;
      }
      SetProgress(90);
      ShowStepTip(kTextInstalling);
      break;
    case STEP_UNZIP_PROGRESS:
      if (request_.rollback_mode == 1)
        SetProgress(static_cast<int>(value));
      else
        SetProgress(90 + tenth);
      break;
    case STEP_UNZIP_DONE:
      OnInstallFinished(value != 0);
      break;
    default:
      break;
  }
}

void UpdateFlow::OnInstallFinished(bool ok) {
  if (recovering_) {
    OnRecoveryFinished(ok);
    return;
  }
  view_->EnableCloseButton(true);
  if (request_.rollback_mode == 0) {
    if (ok) {
      outcome_ = "update installed";
      SetProgress(100);
      ShowResult(kTextUpdated);
      system_->RecordInstalledRelease(request_.descriptor);
      launch_ok_ = LaunchClient();
      system_->RemoveFile(request_.backup_path);
      system_->PublishWindow(window_, 1);
      system_->StartTimer(window_, TIMER_LAUNCH_RESULT, 500);
    } else {
      request_.rollback_mode = 1;
      outcome_ = "update failed at the extraction";
      ShowResult(kTextUpdateFailed);
      system_->StartTimer(window_, TIMER_START_ROLLBACK, 500);
    }
    return;
  }
  // After a failed extraction the restore completes that outcome; asked for by itself, it is
  // the whole of it.
  outcome_ += outcome_.empty() ? "" : ", ";
  if (ok) {
    outcome_ += "backup restored";
    SetProgress(100);
    ShowResult(kTextRestored);
  } else {
    // A failed restore is final; the client is started all the same.
    outcome_ += "restore failed";
    ShowResult(kTextRestoreFailed);
  }
  RestartClientAndFinish();
}

void UpdateFlow::RestartClientAndFinish() {
  launch_ok_ = LaunchClient();
  system_->PublishWindow(window_, 1);
  system_->StartTimer(window_, TIMER_LAUNCH_RESULT, 500);
}

void UpdateFlow::OnFlowTimer(uintptr_t id) {
  switch (id) {
    case TIMER_LAUNCH_RESULT:
      system_->StopTimer(window_, TIMER_LAUNCH_RESULT);
      system_->LogOutcome("[Result] " + outcome_ +
                          (launch_ok_ ? "; client started" : "; the client could not be started"));
      if (view_->HasPages())
        view_->SetResultText(launch_ok_ ? kTextLaunched : kTextLaunchFailed);
      system_->StartTimer(window_, TIMER_QUIT, 1000);
      break;
    case TIMER_START_ROLLBACK:
      system_->StopTimer(window_, TIMER_START_ROLLBACK);
      if (view_->HasPages()) {
        SetProgress(0);
        view_->SelectPage(0);
      }
      system_->StartRollback(request_.backup_path);
      break;
    case TIMER_QUIT:
      system_->StopTimer(window_, TIMER_QUIT);
      system_->PostQuit(0);
      break;
    default:
      break;
  }
}

bool UpdateFlow::LaunchClient() {
  system_->KillProcessByName(ExeName(u"HalvexLauncher"));
  system_->KillProcessByName(ExeName(u"Halvex"));
  // The updater may run elevated (pkexec, "runas"); the client must not.
  return system_->RunProgramAsUser(system_->ModuleFolder() + kPathSeparator + ExeName(u"Halvex"),
                                   u"");
}

}  // namespace halvex
