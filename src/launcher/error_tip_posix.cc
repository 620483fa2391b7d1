#include "launcher/error_tip.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "common/paths.h"
#include "common/strings.h"
#include "launcher/error_tip_module.h"

namespace halvex {

namespace {

// A loaded module. Opened with RTLD_NODELETE: the window it made may outlive this object
// (the window object is never deleted before the process ends), so its code must stay.
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& path)
      : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  ~LoadedModule() {
    if (handle_ != nullptr)
      dlclose(handle_);
  }
  LoadedModule(LoadedModule&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool IsValid() const { return handle_ != nullptr; }
  void* Find(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

 private:
  void* handle_;
};

LoadedModule LoadWindowSide() {
  std::string path = WideToUtf8(GetModuleFolder()) + "/" + kLauncherUiModule;
  LoadedModule module(path);
  if (!module.IsValid())
    std::fprintf(stderr, "HalvexLauncher: %s\n", dlerror());
  return module;
}

}  // namespace

int ShowErrorTip(void* /*instance*/, ErrorTipMode mode) {
  LoadedModule module = LoadWindowSide();
  auto show = reinterpret_cast<ShowErrorTipFunction>(module.Find(kShowErrorTipSymbol));
  if (show == nullptr)
    return 0;
  show(static_cast<uint8_t>(mode));
  return 0;
}

void RaiseFirstLauncher(uintptr_t window) {
  LoadedModule module = LoadWindowSide();
  auto raise = reinterpret_cast<RaiseWindowFunction>(module.Find(kRaiseWindowSymbol));
  if (raise != nullptr)
    raise(window);
}

}  // namespace halvex
