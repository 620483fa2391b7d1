#include "uiext/skinned_program.h"

#include "common/platform.h"
#include "duilib/ui_manager.h"
#include "uiext/wnd_shadow.h"

namespace DuiLib {

void PrepareSkinnedProgram(void* instance) {
  CWndShadow::RegisterShadowClass(instance);
  CPaintManagerUI::SetInstance(instance);
  CDuiString resources = CPaintManagerUI::GetInstancePath();
  resources += halvex::kPathSeparator;
  resources += u"skin";
  resources += halvex::kPathSeparator;
  resources += u"image";
  CPaintManagerUI::SetResourcePath(resources);
}

}  // namespace DuiLib
