#include "uiext/skinned_program.h"

#include "common/platform.h"
#include "duilib/ui_manager.h"
#include "uiext/caption_hit_test.h"
#include "uiext/program_icons.h"
#include "uiext/round_image.h"

namespace DuiLib {

namespace {

// Pixels by which the programs' shadows are larger than their windows; the shadows are
// centred on the windows.
constexpr int8_t kShadowSize = 4;

}  // namespace

void PrepareSkinnedProgram(void* instance) {
  CWndShadow::RegisterShadowClass(instance);
  RegisterProgramIcons();
  CPaintManagerUI::SetInstance(instance);
  CDuiString resources = CPaintManagerUI::GetInstancePath();
  resources += halvex::kPathSeparator;
  resources += u"skin";
  resources += halvex::kPathSeparator;
  resources += u"image";
  CPaintManagerUI::SetResourcePath(resources);
}

CSkinnedProgramWnd::CSkinnedProgramWnd(const char16_t* class_name,
                                       const char16_t* skin_file,
                                       int icon_resource,
                                       std::initializer_list<const char16_t*> input_classes)
    : class_name_(class_name),
      skin_file_(skin_file),
      icon_resource_(icon_resource),
      input_classes_(input_classes) {}

CSkinnedProgramWnd::~CSkinnedProgramWnd() = default;

CDuiString CSkinnedProgramWnd::GetSkinFile() {
  // Resolved against the resource path, the skins' image folder.
  return CDuiString(u"../xml/") + skin_file_;
}

void CSkinnedProgramWnd::InitWindow() {
  // Centred while it is being created, at the skin's size: a window created visible is shown
  // right after this, and must appear where it stays rather than at the screen's corner first.
  CenterWindow();
  SetIcon(icon_resource_);
  shadow_.Attach(GetHWND());
  shadow_.SetShadowSize(kShadowSize);
  shadow_.SetOffset(0, 0);
  shadow_.SetScale(GetPaintManager().GetScale());
  // Enter presses OK when no other button has the focus; Esc is the close button's press.
  GetPaintManager().SetDefaultButton(u"btnOk");
  GetPaintManager().SetCancelButton(u"closebtn");
}

CControlUI* CSkinnedProgramWnd::CreateControl(const char16_t* class_name) {
  if (CDuiString(class_name).CompareNoCase(u"RoundImage") == 0)
    return new CRoundImageUI();
  return nullptr;
}

void CSkinnedProgramWnd::OnClick(TNotifyUI& msg) {
  if (msg.pSender == nullptr)
    return;
  CDuiString name = msg.pSender->GetName();
  if (name == u"closebtn" || name == u"btnOk")
    OnEndClick();
}

intptr_t CSkinnedProgramWnd::OnNcHitTest(uint32_t /*message*/,
                                         uintptr_t /*wparam*/,
                                         intptr_t lparam,
                                         bool& handled) {
  handled = true;
  return CaptionHitTest(*this, lparam, input_classes_);
}

}  // namespace DuiLib
