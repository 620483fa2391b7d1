#include "duilib/bring_to_front.h"

#include <windows.h>

namespace DuiLib {

bool BringWindowToFront(WindowHandle window) {
  HWND hwnd = reinterpret_cast<HWND>(window);
  if (!IsWindow(hwnd))
    return false;
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW) != 0;
}

}  // namespace DuiLib
