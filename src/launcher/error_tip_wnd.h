#pragma once

// CWndErrorTip: the launcher's only window, a small skinned message that tells the user why
// the client was not started. In mode kUnsupportedSystem it shows a fixed text; in
// kStartFailed the text its skin file holds. Its close and OK buttons end the launcher's modal
// loop (the window stays until the process ends); when its native window is destroyed (the
// system's close command) it deletes itself.
//
// Ownership: created by the launcher, never deleted by it. The controls belong to the paint
// manager. UI thread only.

#include <cstdint>

#include "duilib/ui_lib.h"
#include "launcher/error_tip_mode.h"
#include "uiext/wnd_shadow.h"

namespace halvex {

// What mode kUnsupportedSystem writes into "lblErrorTip".
inline constexpr char16_t kUnsupportedSystemText[] = u"当前不支持xp及以下的windows系统";

class CWndErrorTip : public DuiLib::WindowImplBase {
 public:
  explicit CWndErrorTip(ErrorTipMode mode);
  ~CWndErrorTip() override;

  ErrorTipMode mode() const { return mode_; }

  // WindowImplBase.
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  DuiLib::CControlUI* CreateControl(const char16_t* class_name) override;

 protected:
  const char16_t* GetWindowClassName() const override { return u"CWndErrorTip"; }
  DuiLib::CDuiString GetSkinFolder() override { return u""; }
  DuiLib::CDuiString GetSkinFile() override { return u"../xml/errortip.xml"; }
  void OnFinalMessage(DuiLib::WindowHandle hwnd) override;
  intptr_t OnNcHitTest(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled) override;
  // Ends the launcher's modal loop (the quit message); the window stays.
  virtual void EndModalLoop();

 private:
  DuiLib::CWndShadow shadow_;
  ErrorTipMode mode_;
};

}  // namespace halvex
