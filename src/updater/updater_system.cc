#include "updater/updater_system.h"

#include "common/file_util.h"
#include "common/paths.h"
#include "common/process_util.h"
#include "duilib/message_loop.h"
#include "single_instance/instance_guard.h"
#include "updater/update_marker.h"
#include "updater/update_worker.h"

namespace halvex {

UpdaterSystem::UpdaterSystem(UpdateWorker* worker, bool publish_windows)
    : worker_(worker), publish_windows_(publish_windows) {}

bool UpdaterSystem::ParseCommandLine(UpdateRequest& request) {
  return halvex::ParseCommandLine(request);
}

bool UpdaterSystem::StartUpdate(const UpdateDescriptor& descriptor,
                                const std::u16string& package_path,
                                const std::u16string& backup_path) {
  return worker_->StartUpdate(descriptor, package_path, backup_path);
}

bool UpdaterSystem::StartRollback(const std::u16string& backup_path) {
  return worker_->StartRollback(backup_path);
}

bool UpdaterSystem::HasInterruptedUpdate() {
  return halvex::HasInterruptedUpdate(GetModuleFolder());
}

bool UpdaterSystem::KillProcessByName(const std::u16string& exe_name) {
  return halvex::KillProcessByName(exe_name);
}

bool UpdaterSystem::RunProgram(const std::u16string& file, const std::u16string& parameters) {
  return halvex::RunProgram(file, parameters);
}

bool UpdaterSystem::RemoveFile(const std::u16string& path) {
  return halvex::RemoveFile(path);
}

bool UpdaterSystem::PublishWindow(DuiLib::WindowHandle window, int32_t state) {
  // A message-only window is nothing a user could be shown: a second updater must not try to
  // raise it (on X11 its number could even name somebody else's window).
  return halvex::PublishWindow(kUpdaterGuardNames, publish_windows_ ? window : 0, state);
}

std::u16string UpdaterSystem::ModuleFolder() {
  return GetModuleFolder();
}

bool UpdaterSystem::StartTimer(DuiLib::WindowHandle window, uintptr_t id, uint32_t period_ms) {
  return DuiLib::StartTimer(window, id, period_ms);
}

void UpdaterSystem::StopTimer(DuiLib::WindowHandle window, uintptr_t id) {
  DuiLib::StopTimer(window, id);
}

void UpdaterSystem::PostQuit(int exit_code) {
  DuiLib::PostQuit(exit_code);
}

}  // namespace halvex
