// The guard as a named mutex plus a named paging-file mapping. Both handles stay open for the
// life of the process; when it ends the system drops the objects and frees the names.

#include "single_instance/instance_guard.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <utility>

#include "common/win_util.h"

namespace halvex {

namespace {

// The mutex and the mapping, held until the process ends.
ScopedHandle& HeldMutex() {
  static ScopedHandle handle;
  return handle;
}
ScopedHandle& HeldMapping() {
  static ScopedHandle handle;
  return handle;
}

// A view of the block, unmapped when it goes away.
class MappedView {
 public:
  explicit MappedView(HANDLE mapping)
      : view_(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kGuardBlockSize)) {}
  ~MappedView() {
    if (view_ != nullptr)
      UnmapViewOfFile(view_);
  }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  uint8_t* get() const { return static_cast<uint8_t*>(view_); }

 private:
  void* view_;
};

// Holds a mutex taken with WaitForSingleObject and releases it when it goes away.
class MutexLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {
    // An abandoned mutex (its owner died inside an operation) is taken over like a free one.
    WaitForSingleObject(mutex_, INFINITE);
  }
  ~MutexLock() { ReleaseMutex(mutex_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  HANDLE mutex_;
};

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

}  // namespace

bool AcquireInstanceGuard(const InstanceGuardNames& names) {
  ScopedHandle mutex(CreateMutexW(nullptr, FALSE, AsWide(names.mutex)));
  if (!mutex.IsValid() || GetLastError() == ERROR_ALREADY_EXISTS)
    return false;
  LabelLowIntegrity(names.mutex);
  {
    MutexLock lock(mutex.Get());
    ScopedHandle memory(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           kGuardBlockSize, AsWide(names.memory)));
    if (!memory.IsValid() || GetLastError() == ERROR_ALREADY_EXISTS)
      return false;
    LabelLowIntegrity(names.memory);
    MappedView view(memory.Get());
    if (view.get() == nullptr)
      return false;
    InitialiseGuardBlock(view.get(), GetCurrentProcessId());
    HeldMapping() = std::move(memory);
  }
  HeldMutex() = std::move(mutex);
  return true;
}

bool HoldsInstanceGuard() {
  return HeldMutex().IsValid() || HeldMapping().IsValid();
}

// Opens the mutex and the mapping of a running holder and maps the block; runs |use| on it
// with the mutex held.
bool WithGuardBlock(const InstanceGuardNames& names, const std::function<void(uint8_t*)>& use) {
  ScopedHandle mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, AsWide(names.mutex)));
  if (!mutex.IsValid())
    return false;
  MutexLock lock(mutex.Get());
  ScopedHandle memory(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, AsWide(names.memory)));
  if (!memory.IsValid())
    return false;
  MappedView view(memory.Get());
  if (view.get() == nullptr)
    return false;
  use(view.get());
  return true;
}

}  // namespace halvex
