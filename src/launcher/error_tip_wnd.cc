#include "launcher/error_tip_wnd.h"

#include <initializer_list>

#include "uiext/caption_hit_test.h"
#include "uiext/round_image.h"

namespace halvex {

namespace {

using DuiLib::CControlUI;
using DuiLib::CDuiString;

constexpr int kIconResource = 133;
constexpr int8_t kShadowSize = 4;

// Controls that take the mouse themselves: a press on them in the caption reaches the control
// instead of dragging the window.
constexpr std::initializer_list<const char16_t*> kInputClasses = {
    u"ButtonUI", u"OptionUI", u"TextUI", u"HyperLinkUI", u"SliderUI"};

}  // namespace

CWndErrorTip::CWndErrorTip(ErrorTipMode mode) : mode_(mode) {}

CWndErrorTip::~CWndErrorTip() = default;

void CWndErrorTip::InitWindow() {
  SetIcon(kIconResource);
  shadow_.Attach(GetHWND());
  shadow_.SetShadowSize(kShadowSize);
  shadow_.SetOffset(0, 0);
  if (mode_ == ErrorTipMode::kUnsupportedSystem) {
    // A skin without the label still opens; it only cannot say why.
    if (CControlUI* label = GetPaintManager().FindControl(u"lblErrorTip"))
      label->SetText(kUnsupportedSystemText);
  }
}

void CWndErrorTip::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != u"click" || msg.pSender == nullptr)
    return;
  CDuiString name = msg.pSender->GetName();
  if (name == u"closebtn" || name == u"btnOk")
    EndModalLoop();
}

void CWndErrorTip::EndModalLoop() {
  DuiLib::PostQuit(0);
}

CControlUI* CWndErrorTip::CreateControl(const char16_t* class_name) {
  if (CDuiString(class_name).CompareNoCase(u"RoundImage") == 0)
    return new DuiLib::CRoundImageUI();
  return nullptr;
}

void CWndErrorTip::OnFinalMessage(DuiLib::WindowHandle hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

intptr_t CWndErrorTip::OnNcHitTest(uint32_t /*message*/,
                                   uintptr_t /*wparam*/,
                                   intptr_t lparam,
                                   bool& handled) {
  handled = true;
  return DuiLib::CaptionHitTest(*this, lparam, kInputClasses);
}

}  // namespace halvex
