#include "updater/updater_app.h"

#include "common/file_util.h"
#include "common/paths.h"
#include "common/process_util.h"
#include "duilib/bring_to_front.h"
#include "duilib/message_loop.h"
#include "single_instance/instance_guard.h"
#include "updater/console_view.h"
#include "updater/update_flow.h"
#include "updater/update_marker.h"
#include "updater/update_step.h"
#include "updater/update_worker.h"

namespace halvex {

namespace {

constexpr uint32_t kStepLineWaitMs = 2000;

// The real system behind the flow.
class UpdaterSystem : public FlowSystem {
 public:
  explicit UpdaterSystem(UpdateWorker* worker) : worker_(worker) {}

  bool ParseCommandLine(UpdateRequest& request) override {
    return halvex::ParseCommandLine(request);
  }
  bool StartUpdate(const UpdateDescriptor& descriptor,
                   const std::u16string& package_path,
                   const std::u16string& backup_path) override {
    return worker_->StartUpdate(descriptor, package_path, backup_path);
  }
  bool StartRollback(const std::u16string& backup_path) override {
    return worker_->StartRollback(backup_path);
  }
  bool HasInterruptedUpdate() override { return halvex::HasInterruptedUpdate(GetModuleFolder()); }
  bool KillProcessByName(const std::u16string& exe_name) override {
    return halvex::KillProcessByName(exe_name);
  }
  bool RunProgram(const std::u16string& file, const std::u16string& parameters) override {
    return halvex::RunProgram(file, parameters);
  }
  bool RemoveFile(const std::u16string& path) override { return halvex::RemoveFile(path); }
  bool PublishWindow(DuiLib::WindowHandle window, int32_t state) override {
    return halvex::PublishWindow(kUpdaterGuardNames, window, state);
  }
  std::u16string ModuleFolder() override { return GetModuleFolder(); }
  bool StartTimer(DuiLib::WindowHandle window, uintptr_t id, uint32_t period_ms) override {
    return DuiLib::StartTimer(window, id, period_ms);
  }
  void StopTimer(DuiLib::WindowHandle window, uintptr_t id) override {
    DuiLib::StopTimer(window, id);
  }
  void PostQuit(int exit_code) override { DuiLib::PostQuit(exit_code); }

 private:
  UpdateWorker* worker_;
};

// Owns the flow and its worker and hands the window's messages to the flow.
class UpdaterApp : public DuiLib::MessageTarget {
 public:
  explicit UpdaterApp(UpdateView* view) : system_(&worker_), flow_(view, &system_) {}

  bool Create() {
    window_ = DuiLib::CreateMessageWindow(this);
    if (window_ == 0)
      return false;
    worker_.SetWindow(window_);
    flow_.set_window(window_);
    return true;
  }
  DuiLib::WindowHandle window() const { return window_; }
  UpdateFlow& flow() { return flow_; }
  UpdateWorker& worker() { return worker_; }

  void HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    if (message == WM_UPDATE_STEP)
      flow_.OnUpdateStep(static_cast<int32_t>(wparam), lparam);
    else if (message == DuiLib::kMsgTimer)
      flow_.OnFlowTimer(wparam);
  }

 private:
  UpdateWorker worker_;
  UpdaterSystem system_;
  UpdateFlow flow_;
  DuiLib::WindowHandle window_ = 0;
};

}  // namespace

int RunUpdater(bool has_arguments) {
  if (!has_arguments)
    return 0;
  if (!TakeGuardOrHandOver(kUpdaterGuardNames,
                           [](GuardWindow window) { DuiLib::BringWindowToFront(window); }))
    return 1;
  // Never deleted: a worker thread may still use it while the process ends.
  auto* view = new ConsoleView();
  auto* app = new UpdaterApp(view);
  if (!app->Create())
    return 0;
  PublishWindow(kUpdaterGuardNames, app->window(), 0);
  app->flow().StartFlow();
  DuiLib::RunMessageLoop();
  // A worker that has just reported its step still writes the step's console line; the
  // process must not end in between (bounded: a worker busy with other work is not waited
  // for, it ends with the process).
  app->worker().WaitForStepLines(kStepLineWaitMs);
  return 1;
}

}  // namespace halvex
