#pragma once

// CPaintManagerUI: one per window. Owns the window's control tree, its fonts and its image
// cache; lays out, paints, hit-tests and turns mouse and key messages into control events and
// notifications.
//
// The keyboard, as Windows dialogs have it: one focused control among the buttons that can be
// pressed (shown, enabled, their containers too). Tab and Shift+Tab move the focus through
// them in skin order, wrapping around; a press of the mouse on one focuses it too. The focus
// mark (a 1-pixel frame inside the button) shows only once the keyboard has moved the focus:
// mouse users never see it. Enter presses the focused button, or the default button when none
// has the focus; Space presses the focused one when it is released; Esc presses the cancel
// button. A press is the same "click" notification the mouse gives. The static part holds the process's instance and resource path and runs the
// message loop. Everything on the UI thread.

#include <map>
#include <memory>
#include <vector>

#include "duilib/accessibility.h"
#include "duilib/canvas.h"
#include "duilib/dui_string.h"
#include "duilib/message_layer.h"
#include "duilib/ui_control.h"

namespace DuiLib {

class NativeWindow;

// A notification from a control to the window ("click", ...).
struct TNotifyUI {
  CDuiString sType;
  CControlUI* pSender = nullptr;
  uint32_t dwTimestamp = 0;
  UiPoint ptMouse;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class INotifyUI {
 public:
  virtual void Notify(TNotifyUI& msg) = 0;

 protected:
  ~INotifyUI() = default;
};

// The module instance: an HINSTANCE on Windows, unused (null) on Linux.
using InstanceHandle = void*;

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // --- process-wide ---
  static void SetInstance(InstanceHandle instance);
  static InstanceHandle GetInstance();
  // The executable's folder, without a trailing separator.
  static CDuiString GetInstancePath();
  // The folder skin files and images are resolved against; a trailing separator is added
  // when missing, so GetResourcePath() + "name.png" is a path.
  static void SetResourcePath(const char16_t* path);
  static CDuiString GetResourcePath();
  // Runs the backend's loop until the quit message.
  static void MessageLoop();
  // Releases the framework (the backend: GDI+ on Windows, the display on X11).
  static void Term();

  // --- per window ---
  // Binds the manager to its native window (done by WindowImplBase during WM_CREATE).
  void Init(NativeWindow* native);
  NativeWindow* GetNativeWindow() const { return native_; }

  // Takes ownership of |root| (deleting an earlier tree) and lays it out.
  bool AttachDialog(CControlUI* root);
  CControlUI* FindControl(const char16_t* name) const;
  CControlUI* FindControl(UiPoint client_point) const;

  // Window attributes from the skin.
  UiSize GetInitSize() const { return init_size_; }
  void SetInitSize(int cx, int cy) { init_size_ = {cx, cy}; }
  UiRect GetSizeBox() const { return size_box_; }
  void SetSizeBox(const UiRect& box) { size_box_ = box; }
  // Caption area: left/right are insets from the client's left and right edges, top/bottom
  // are absolute rows (the usual "0,0,0,40": the top 40 rows).
  UiRect GetCaptionRect() const { return caption_; }
  void SetCaptionRect(const UiRect& caption) { caption_ = caption; }
  // The skin's mininfo: the smallest window size (0, 0: none).
  UiSize GetMinInfo() const { return min_info_; }
  void SetMinInfo(int cx, int cy) { min_info_ = {cx, cy}; }
  UiSize GetRoundCorner() const { return round_corner_; }
  void SetRoundCorner(int cx, int cy) { round_corner_ = {cx, cy}; }

  // The window's scale (dpi.h): the tree is laid out in skin units and drawn, hit-tested and
  // invalidated at this many device pixels per unit. Set by the window from its DPI before
  // it sizes itself, and again when the window moves to a screen of another DPI; a change
  // drops the images loaded for the old scale and lays out again.
  double GetScale() const { return scale_; }
  void SetScale(double scale);
  // Skin units <-> client pixels at the current scale.
  UiRect SkinToClient(const UiRect& rect) const;
  UiPoint ClientToSkin(UiPoint client_point) const;
  // The client area in skin units.
  UiRect GetSkinClientRect() const;

  // Fonts by id; the default font serves controls without one (-1) and unknown ids.
  void AddFont(int id, const FontSpec& font, bool is_default);
  const FontSpec& GetFont(int id) const;
  const FontSpec& GetDefaultFont() const { return default_font_; }
  UiColor GetDefaultTextColor() const { return default_text_color_; }
  void SetDefaultTextColor(UiColor color) { default_text_color_ = color; }
  UiColor GetDefaultDisabledColor() const { return default_disabled_color_; }
  void SetDefaultDisabledColor(UiColor color) { default_disabled_color_ = color; }

  // A skin image by file name (relative to the resource path unless absolute), decoded once
  // and cached; null when it cannot be loaded (the paint then simply leaves it out). Above
  // scale 1 it is the "@2x" file where the skin has one, scaled to the window's scale.
  const Image* GetImage(const char16_t* file);

  // Notifications.
  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* control,
                  const char16_t* type,
                  uintptr_t wparam = 0,
                  intptr_t lparam = 0);

  // Repaint and relayout requests from controls.
  void Invalidate(const UiRect& rect);
  void NeedUpdate() { need_layout_ = true; }

  // Paints the tree into |canvas| (device pixels) for the damaged |dirty| part (client
  // pixels), at the manager's scale (lays out first when needed).
  void Paint(Canvas* canvas, const UiRect& dirty);

  // Handles the messages the framework serves itself (WM_PAINT, WM_SIZE, mouse); true when
  // |message| was handled, with its result in |result|.
  bool MessageHandler(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t& result);

  // The keyboard (see the top of this file). A control that cannot be pressed now is never
  // focused: SetFocus refuses it, and a focused one hidden or disabled later counts as none.
  CControlUI* GetFocus() const;
  bool SetFocus(CControlUI* control);
  // Whether the focus mark is drawn (the keyboard has moved the focus).
  bool IsFocusMarkShown() const { return focus_mark_shown_; }
  // The buttons Tab visits, in skin order.
  std::vector<CControlUI*> GetFocusOrder() const;
  // Whether |control| is a button that can take the focus or a press now.
  static bool CanFocus(const CControlUI* control);
  // The names of the buttons that Enter (with no button focused) and Esc press; empty: none.
  void SetDefaultButton(const char16_t* name) { default_button_ = name; }
  void SetCancelButton(const char16_t* name) { cancel_button_ = name; }
  // The colour of the focus mark (the skin's Window "focusbordercolor"; a button may have its
  // own).
  UiColor GetFocusMarkColor() const { return focus_mark_color_; }
  void SetFocusMarkColor(UiColor color) { focus_mark_color_ = color; }

  // The root of the control tree (null before AttachDialog).
  CControlUI* GetRoot() const { return root_.get(); }
  // Tells assistive technology that |control| changed (nothing where the platform has no
  // bridge, or before the window exists).
  void NotifyAccessible(CControlUI* control, AccessibleEvent event);

  // A control is going away: the manager forgets it (hot, pushed). Called by ~CControlUI.
  void ReapObjects(CControlUI* control);

  // Mouse state, for tests and hit-testing code.
  CControlUI* GetHotControl() const { return hot_; }
  CControlUI* GetPushedControl() const { return pushed_; }

 private:
  void LayoutIfNeeded();
  void SetHot(CControlUI* control, UiPoint point);
  bool HandleKeyDown(int virtual_key);
  bool HandleKeyUp(int virtual_key);
  // Presses |control| (the "click"), when it can be pressed; it may end the window.
  bool PressButton(CControlUI* control);
  void MoveFocus(bool forward);

  NativeWindow* native_ = nullptr;
  // Made with the window (Init); goes first in the destructor, so that a reader holding the
  // tree finds it disconnected instead of reaching freed controls.
  std::unique_ptr<AccessibleBridge> accessible_;
  std::unique_ptr<CControlUI> root_;
  UiSize init_size_;
  UiRect size_box_;
  UiRect caption_;
  UiSize round_corner_;
  UiSize min_info_;
  std::map<int, FontSpec> fonts_;
  FontSpec default_font_;
  UiColor default_text_color_ = 0xFF000000;
  UiColor default_disabled_color_ = 0xFFA7A6AA;
  std::map<std::u16string, std::unique_ptr<Image>> images_;  // null entry: failed to load
  std::vector<INotifyUI*> notifiers_;
  CControlUI* hot_ = nullptr;
  CControlUI* pushed_ = nullptr;
  CControlUI* focus_ = nullptr;
  bool focus_mark_shown_ = false;
  CDuiString default_button_;
  CDuiString cancel_button_;
  // Black, as a focus rectangle on a light face; the shipped skins set their own.
  UiColor focus_mark_color_ = 0xFF000000;
  bool need_layout_ = true;
  UiSize laid_out_size_;
  double scale_ = 1.0;
};

}  // namespace DuiLib
