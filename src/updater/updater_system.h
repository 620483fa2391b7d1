#pragma once

// The real system behind the update flow: the worker, the processes, the guard, the window
// layer's timers. Everything on the UI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "release/release_signature.h"
#include "updater/update_flow.h"

namespace halvex {

class UpdateWorker;

class UpdaterSystem : public FlowSystem {
 public:
  // |worker| is not owned and must outlive this object. |publish_windows|: whether the window
  // the flow names is a real top-level window that a second updater may raise; a program
  // without one publishes only its state, with no window. |release_keys|: the base64 public
  // keys, ';'-separated, whose signature a release needs (empty: releases are not checked).
  UpdaterSystem(UpdateWorker* worker, bool publish_windows, const std::string& release_keys);

  bool ParseCommandLine(UpdateRequest& request) override;
  bool CheckRelease(const UpdateDescriptor& descriptor, std::string& why) override;
  bool CheckDeltas(const UpdateDescriptor& descriptor) override;
  void RecordInstalledRelease(const UpdateDescriptor& descriptor) override;
  bool StartUpdate(const UpdateDescriptor& descriptor,
                   const std::u16string& package_path,
                   const std::u16string& backup_path) override;
  bool StartRollback(const std::u16string& backup_path) override;
  bool HasInterruptedUpdate() override;
  bool KillProcessByName(const std::u16string& exe_name) override;
  bool RunProgram(const std::u16string& file, const std::u16string& parameters) override;
  bool RunProgramAsUser(const std::u16string& file, const std::u16string& parameters) override;
  bool RemoveFile(const std::u16string& path) override;
  bool PublishWindow(message_layer::WindowHandle window, int32_t state) override;
  std::u16string ModuleFolder() override;
  bool StartTimer(message_layer::WindowHandle window, uintptr_t id, uint32_t period_ms) override;
  void StopTimer(message_layer::WindowHandle window, uintptr_t id) override;
  void PostQuit(int exit_code) override;

 private:
  UpdateWorker* worker_;
  bool publish_windows_;
  std::vector<ReleasePublicKey> release_keys_;
  // A key list that does not parse checks every release and passes none.
  bool keys_usable_ = true;
};

}  // namespace halvex
