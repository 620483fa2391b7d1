#pragma once

// The update flow as the window sees it: reads the command line, starts the worker, turns the
// worker's WM_UPDATE_STEP reports into progress values and texts, falls back to restoring the
// backup when the extraction fails, starts the client again and ends the program. Runs on the
// UI thread only; the worker threads reach it only through posted messages.
//
// The flow changes the screen only through UpdateView and reaches the system only through
// FlowSystem, so the window, the console and tests can each supply their own.

#include <cstdint>
#include <string>

#include "message/message_loop.h"
#include "release/update_descriptor.h"

namespace halvex {

// What the flow shows. The updater window implements it with its controls (each looked up by
// name and checked for null); the console view prints.
class UpdateView {
 public:
  virtual ~UpdateView() = default;
  virtual void SetProgressValue(int value) = 0;                  // the progress bar
  virtual void SetProgressText(const std::u16string& text) = 0;  // the label beside it
  virtual bool HasPages() = 0;  // whether the skin has the page switch at all
  virtual void SetStepText(const std::u16string& text) = 0;    // on the progress page (0)
  virtual void SetResultText(const std::u16string& text) = 0;  // on the result page (1)
  virtual void SelectPage(int page) = 0;
  virtual void EnableCloseButton(bool enabled) = 0;
  // The flow has reached a phase that only the user can end (a failure page, the installer
  // handed over). A window keeps showing it; a view nobody can click ends the program.
  virtual void WaitForUser() {}
};

// Everything the flow does outside itself.
class FlowSystem {
 public:
  virtual ~FlowSystem() = default;
  virtual bool ParseCommandLine(UpdateRequest& request) = 0;
  // Whether the release may be installed at all. With release keys configured: signed by one of
  // them and not older than the installation's recorded release; otherwise false, with |why|
  // saying what is wrong. Without keys every release passes.
  virtual bool CheckRelease(const UpdateDescriptor& descriptor, std::string& why) = 0;
  // Whether the release's delta packages may be used. With release keys configured only when
  // their own signature ("deltas_signature") verifies under one of them; without keys they are
  // checked like the package, by their size and SHA-256, and this is true.
  virtual bool CheckDeltas(const UpdateDescriptor&) { return true; }
  // The update has installed |descriptor|'s release: a later release must not be older (with
  // release keys configured; nothing otherwise).
  virtual void RecordInstalledRelease(const UpdateDescriptor& descriptor) = 0;
  virtual bool StartUpdate(const UpdateDescriptor& descriptor,
                           const std::u16string& package_path,
                           const std::u16string& backup_path) = 0;
  virtual bool StartRollback(const std::u16string& backup_path) = 0;
  // An earlier update was cut off during its extraction (its marker and backup are there).
  virtual bool HasInterruptedUpdate() = 0;
  // Ends the processes of that name that run from this installation, and only those.
  virtual bool KillProcessByName(const std::u16string& exe_name) = 0;
  virtual bool RunProgram(const std::u16string& file, const std::u16string& parameters) = 0;
  // Starts the client again with no more rights than the user who asked for the update had.
  virtual bool RunProgramAsUser(const std::u16string& file, const std::u16string& parameters) = 0;
  virtual bool RemoveFile(const std::u16string& path) = 0;
  virtual bool PublishWindow(message_layer::WindowHandle window, int32_t state) = 0;
  virtual std::u16string ModuleFolder() = 0;
  virtual bool StartTimer(message_layer::WindowHandle window, uintptr_t id, uint32_t period_ms) = 0;
  virtual void StopTimer(message_layer::WindowHandle window, uintptr_t id) = 0;
  virtual void PostQuit(int exit_code) = 0;
  // The run's outcome for the log file (standard output, which callers read line by line,
  // never carried it).
  virtual void LogOutcome(const std::string& line);
};

enum FlowTimer : uintptr_t {
  TIMER_LAUNCH_RESULT = 100,   // 500 ms after the result: show whether the client started
  TIMER_START_ROLLBACK = 101,  // 500 ms after a failed extraction: start the restore
  TIMER_QUIT = 102,            // 1000 ms after the launch result: end the message loop
};

class UpdateFlow {
 public:
  UpdateFlow(UpdateView* view, FlowSystem* system);

  // The window the timers and the guard's publication refer to.
  void set_window(message_layer::WindowHandle window) { window_ = window; }

  void StartFlow();
  void OnUpdateStep(int32_t kind, intptr_t value);
  void OnFlowTimer(uintptr_t id);
  void OnInstallFinished(bool ok);
  bool LaunchClient();

  void SetProgress(int value);
  void ShowStepTip(const std::u16string& text);
  void ShowResult(const std::u16string& text);

  // State, readable for the window and tests.
  int32_t rollback_mode() const { return request_.rollback_mode; }
  int32_t last_step() const { return last_step_; }
  bool launch_ok() const { return launch_ok_ != 0; }
  const UpdateRequest& request() const { return request_; }

 private:
  // The end of every transaction that got past the download: the client is started again,
  // the window republished, and the launch result shown before the program ends.
  void RestartClientAndFinish();
  // The end of the restore that comes before an update when an earlier one was interrupted.
  void OnRecoveryFinished(bool ok);
  // Starts the requested update; false when the worker refused it.
  void StartRequestedUpdate();
  // Logs the outcome of a run that ends without starting the client.
  void LogFinalOutcome(const std::string& outcome);

  UpdateView* view_;
  FlowSystem* system_;
  message_layer::WindowHandle window_ = 0;
  UpdateRequest request_;
  int32_t last_step_ = 0;
  int32_t launch_ok_ = 0;
  bool recovering_ = false;  // restoring an interrupted update before the requested one
  // What the run came to, logged with the client's start once that is known.
  std::string outcome_;
};

}  // namespace halvex
