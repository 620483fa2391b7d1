#include "duilib/window_backend.h"

namespace DuiLib {

namespace {

std::unique_ptr<WindowBackend>& Backend() {
  static auto* backend = new std::unique_ptr<WindowBackend>();
  return *backend;
}

}  // namespace

WindowBackend* GetWindowBackend() {
  std::unique_ptr<WindowBackend>& backend = Backend();
  if (backend == nullptr)
    backend = CreateDefaultWindowBackend();
  return backend.get();
}

void SetWindowBackend(std::unique_ptr<WindowBackend> backend) {
  Backend() = std::move(backend);
}

void ShutdownWindowBackend() {
  std::unique_ptr<WindowBackend>& backend = Backend();
  if (backend != nullptr) {
    backend->Shutdown();
    backend.reset();
  }
}

}  // namespace DuiLib
