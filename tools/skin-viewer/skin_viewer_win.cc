/*
 * Supplies the Win32 versions of the viewer's platform steps and the entry point, which registers
 * the module instance with the paint manager and then runs the viewer on the arguments after the
 * program name; both headless steps report false.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "common/command_line.h"
#include "duilib/ui_manager.h"
#include "skin-viewer/skin_viewer.h"
#include "skin-viewer/skin_viewer_platform.h"

namespace halvex {

std::u16string GetCurrentFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
  // A result above MAX_PATH is the buffer size needed, so the path was cut off; zero means the
  // call failed.
  if (length == 0 || length > MAX_PATH)
    return std::u16string();
  std::u16string folder(reinterpret_cast<const char16_t*>(buffer), length);
  if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/'))
    folder.pop_back();
  return folder;
}

bool UseHeadlessBackend() {
  return false;
}

bool RenderWindowToPng(DuiLib::NativeWindow* /*window*/, const std::u16string& /*path*/) {
  return false;
}

}  // namespace halvex

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  DuiLib::CPaintManagerUI::SetInstance(instance);
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (!args.empty())
    args.erase(args.begin());
  return halvex::RunSkinViewer(args);
}
