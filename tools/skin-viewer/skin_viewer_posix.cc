/*
 * Supplies the POSIX versions of the viewer's platform steps and its entry point, which drops the
 * program name from the process arguments before calling RunSkinViewer; headless rendering goes
 * through the headless backend's own windows.
 */
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/strings.h"
#include "duilib/headless/headless_backend.h"
#include "skin-viewer/skin_viewer.h"
#include "skin-viewer/skin_viewer_platform.h"

namespace halvex {

std::u16string GetCurrentFolder() {
  // getcwd returns null when the path does not fit in 4096 bytes, which gives an empty folder.
  std::vector<char> buffer(4096);
  if (getcwd(buffer.data(), buffer.size()) == nullptr)
    return std::u16string();
  return Utf8ToWide(buffer.data());
}

bool UseHeadlessBackend() {
  DuiLib::SetWindowBackend(std::make_unique<DuiLib::HeadlessBackend>());
  return true;
}

bool RenderWindowToPng(DuiLib::NativeWindow* window, const std::u16string& path) {
  DuiLib::HeadlessWindow* headless = DuiLib::HeadlessWindow::From(window);
  // A null result from From returns false without calling RenderToPng.
  return headless != nullptr && headless->RenderToPng(path);
}

}  // namespace halvex

int main() {
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (!args.empty())
    args.erase(args.begin());
  return halvex::RunSkinViewer(args);
}
