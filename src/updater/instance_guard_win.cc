// The guard as a named mutex plus a named paging-file mapping. Both handles stay open for the
// life of the process; when it ends the system drops the objects and frees the names.

#include "updater/instance_guard.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "common/win_util.h"

namespace halvex {

namespace {

HANDLE guard_mutex = nullptr;
HANDLE guard_memory = nullptr;

// Lets low-integrity processes open and write the object as well.
void LabelLowIntegrity(const char16_t* name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;;NW;;;LW)", SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return;
  PACL sacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted)) {
    SetNamedSecurityInfoW(const_cast<wchar_t*>(AsWide(name)), SE_KERNEL_OBJECT,
                          LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, sacl);
  }
  LocalFree(descriptor);
}

void CloseMutex(bool release) {
  if (guard_mutex == nullptr)
    return;
  if (release)
    ReleaseMutex(guard_mutex);
  CloseHandle(guard_mutex);
  guard_mutex = nullptr;
}

// Opens the mutex and the mapping of a running holder and maps the block; runs |use| on it
// with the mutex held, then undoes everything in reverse.
template <typename Use>
bool WithBlock(const InstanceGuardNames& names, Use use) {
  ScopedHandle mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, AsWide(names.mutex)));
  if (!mutex.IsValid())
    return false;
  // An abandoned mutex (its owner died inside an operation) is taken over like a free one.
  WaitForSingleObject(mutex.Get(), INFINITE);
  bool ok = false;
  {
    ScopedHandle memory(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, AsWide(names.memory)));
    if (memory.IsValid()) {
      void* view = MapViewOfFile(memory.Get(), FILE_MAP_ALL_ACCESS, 0, 0, kGuardBlockSize);
      if (view != nullptr) {
        use(static_cast<uint8_t*>(view));
        UnmapViewOfFile(view);
        ok = true;
      }
    }
  }
  ReleaseMutex(mutex.Get());
  return ok;
}

}  // namespace

bool AcquireInstanceGuard(const InstanceGuardNames& names) {
  guard_mutex = nullptr;
  guard_memory = nullptr;
  guard_mutex = CreateMutexW(nullptr, FALSE, AsWide(names.mutex));
  if (guard_mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseMutex(false);
    return false;
  }
  LabelLowIntegrity(names.mutex);
  WaitForSingleObject(guard_mutex, INFINITE);

  guard_memory = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    kGuardBlockSize, AsWide(names.memory));
  if (guard_memory == nullptr) {
    CloseMutex(true);
    return false;
  }
  auto give_up = [] {
    CloseHandle(guard_memory);
    guard_memory = nullptr;
    CloseMutex(true);
    return false;
  };
  if (GetLastError() == ERROR_ALREADY_EXISTS)
    return give_up();
  LabelLowIntegrity(names.memory);
  void* view = MapViewOfFile(guard_memory, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (view == nullptr)
    return give_up();
  InitialiseGuardBlock(static_cast<uint8_t*>(view), GetCurrentProcessId());
  UnmapViewOfFile(view);
  ReleaseMutex(guard_mutex);
  return true;
}

bool HoldsInstanceGuard() {
  return guard_mutex != nullptr || guard_memory != nullptr;
}

bool PublishWindow(const InstanceGuardNames& names, GuardWindow window, int32_t state) {
  return WithBlock(names, [&](uint8_t* block) { WriteGuardWindow(block, window, state); });
}

bool ReadPublishedWindow(const InstanceGuardNames& names, GuardWindow& window, int32_t& state) {
  window = 0;
  return WithBlock(names, [&](uint8_t* block) { ReadGuardWindow(block, window, state); });
}

void RaisePublishedWindow(GuardWindow window) {
  SetWindowPos(reinterpret_cast<HWND>(window), HWND_TOP, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
}

}  // namespace halvex
