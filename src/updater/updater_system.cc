/*
 * Puts the update flow's system interface onto the real program: most methods only forward to the
 * worker, to the free functions of the same names in halvex, or to the message layer's timers and
 * quit. The release keys are parsed once, at construction. A list that fails to parse makes
 * CheckRelease refuse every release. An empty list turns off the release check, the delta check
 * and the installed-release record. That record, the interrupted-update check and the process
 * filter all use the module's folder.
 */
#include "updater/updater_system.h"

#include "common/file_util.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/process_util.h"
#include "message/message_loop.h"
#include "release/installed_release.h"
#include "release/update_marker.h"
#include "single_instance/instance_guard.h"
#include "updater/update_worker.h"

namespace halvex {

UpdaterSystem::UpdaterSystem(UpdateWorker* worker,
                             bool publish_windows,
                             const std::string& release_keys)
    : worker_(worker), publish_windows_(publish_windows) {
  // ParseReleaseKeys fills release_keys_, and its result is kept for CheckRelease to consult
  // before anything else.
  keys_usable_ = ParseReleaseKeys(release_keys, release_keys_);
}

bool UpdaterSystem::ParseCommandLine(UpdateRequest& request) {
  // The halvex:: prefix reaches the free function; an unqualified call inside this member would
  // find the member itself and recurse.
  if (!halvex::ParseCommandLine(request))
    return false;
  if (request.rollback_mode == 0)
    WriteLogFileLine("[Descriptor] " + DescribeForLog(request.descriptor));
  return true;
}

bool UpdaterSystem::CheckRelease(const UpdateDescriptor& descriptor, std::string& why) {
  if (!keys_usable_) {
    why = "the release keys built into the updater are malformed";
    return false;
  }
  // With no keys there is nothing to verify against, so the installed record is neither read here
  // nor written by RecordInstalledRelease.
  if (release_keys_.empty())
    return true;
  // The installed release may be absent; the empty optional goes as it is to both the check and
  // the description of its verdict.
  std::optional<int32_t> installed = ReadInstalledRelease(GetModuleFolder());
  ReleaseVerdict verdict = halvex::CheckRelease(descriptor, release_keys_, installed);
  if (verdict == ReleaseVerdict::kAccepted)
    return true;
  // |why| is only written on refusal; an accepted release leaves the caller's string as it was.
  why = DescribeVerdict(verdict, descriptor, installed);
  return false;
}

bool UpdaterSystem::CheckDeltas(const UpdateDescriptor& descriptor) {
  // An empty key list passes every delta without looking at it.
  return release_keys_.empty() || CheckReleaseDeltas(descriptor, release_keys_);
}

void UpdaterSystem::RecordInstalledRelease(const UpdateDescriptor& descriptor) {
  if (release_keys_.empty())
    return;
  // Without the record only the refusal of older releases is lost; the update itself stands.
  if (!WriteInstalledRelease(GetModuleFolder(), descriptor))
    WriteLogLine("[Verify] cannot record the installed release, error: " +
                 std::to_string(LastErrorCode()));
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
  // Another installation of the product, and whatever another user runs under that name, is
  // none of this update's business.
  return halvex::KillProcessByNameInFolder(exe_name, GetModuleFolder());
}

bool UpdaterSystem::RunProgram(const std::u16string& file, const std::u16string& parameters) {
  return halvex::RunProgram(file, parameters);
}

bool UpdaterSystem::RunProgramAsUser(const std::u16string& file, const std::u16string& parameters) {
  return halvex::RunProgramAsUser(file, parameters);
}

bool UpdaterSystem::RemoveFile(const std::u16string& path) {
  return halvex::RemoveFile(path);
}

bool UpdaterSystem::PublishWindow(message_layer::WindowHandle window, int32_t state) {
  // A message-only window is nothing a user could be shown: a second updater must not try to
  // raise it (on X11 its number could even name somebody else's window).
  return halvex::PublishWindow(kUpdaterGuardNames, publish_windows_ ? window : 0, state);
}

std::u16string UpdaterSystem::ModuleFolder() {
  // The same folder is used for the installed-release record, for HasInterruptedUpdate and for
  // limiting KillProcessByName.
  return GetModuleFolder();
}

bool UpdaterSystem::StartTimer(message_layer::WindowHandle window,
                               uintptr_t id,
                               uint32_t period_ms) {
  return message_layer::StartTimer(window, id, period_ms);
}

void UpdaterSystem::StopTimer(message_layer::WindowHandle window, uintptr_t id) {
  message_layer::StopTimer(window, id);
}

void UpdaterSystem::PostQuit(int exit_code) {
  message_layer::PostQuit(exit_code);
}

}  // namespace halvex
