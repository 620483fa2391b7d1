#pragma once

// CWndShadow: the soft drop shadow of a borderless skinned window (the parent). The shadow is a
// separate click-through window with per-pixel alpha, owned by the parent, a few pixels larger
// than it and placed around it. It follows the parent's moves, size changes, showing, hiding,
// minimising and maximising by putting ParentWindowProc in front of the parent's window
// procedure. Its picture comes from the parent's window shape (halvex::BuildShadowBitmap).
//
// Use: RegisterShadowClass once per program before any window exists; Attach once per parent
// from its InitWindow; the setters afterwards. Everything runs on the UI thread, the one that
// owns the windows; the process-wide state (platform support, the parent → shadow table) has
// no lock.
//
// Lifetime: the parent's destruction destroys the shadow window (WM_DESTROY) and forgets the
// parent (WM_NCDESTROY); the parent keeps ParentWindowProc in its chain until it is gone. The
// object normally dies after that, with the window object that holds it.
//
// Platforms: Windows uses a layered popup and UpdateLayeredWindow, found at run time. X11 uses
// a click-through override-redirect window with an ARGB visual just below the parent, and only
// while a compositing manager runs. Where neither is available (no compositing manager, the
// headless backend) RegisterShadowClass returns false and every other operation does nothing.

#include <cstdint>

#include "duilib/message_layer.h"
#include "uiext/shadow_bitmap.h"

namespace DuiLib {

class CWndShadow {
 public:
  CWndShadow() = default;
  CWndShadow(const CWndShadow&) = delete;
  CWndShadow& operator=(const CWndShadow&) = delete;
  // A shadow whose parent still lives unhooks itself here (restoring the parent's procedure
  // when nobody has subclassed it since) and destroys its window, so the parent never calls
  // into a dead object.
  virtual ~CWndShadow();

  // |instance| is the program's module instance (CPaintManagerUI::GetInstance(); an HINSTANCE
  // on Windows). False when it already succeeded once, or when the platform cannot show
  // windows with per-pixel alpha; then every other operation does nothing.
  static bool RegisterShadowClass(void* instance);

  // Creates the shadow window for |parent| and subclasses it. Shows the shadow at once when
  // the parent is visible and neither minimised nor maximised. A parent that already has a
  // shadow, or a second Attach of the same object, is ignored.
  void Attach(WindowHandle parent);

  // Pixels by which the shadow is larger than the parent on every side. Redraws when shown.
  void SetShadowSize(int8_t size);
  // Offset of the shadow's centre from the parent's centre. Redraws when shown.
  void SetOffset(int8_t x_offset, int8_t y_offset);

  // Device pixels per unit of the sizes above: the parent's scale (its DPI / 96). The parent's
  // WM_DPICHANGED updates it by itself. Redraws when shown.
  void SetScale(double scale);

  // Rebuilds the picture from |parent|'s window rectangle and shape and places the shadow.
  void Redraw(WindowHandle parent);

  // Installed in front of every attached parent's procedure; passes every message on.
  static intptr_t HALVEX_CALLBACK ParentWindowProc(WindowHandle window,
                                                   uint32_t message,
                                                   uintptr_t wparam,
                                                   intptr_t lparam);

 private:
  // Bits of |status_|.
  enum : uint8_t {
    ShadowEnabled = 1,  // attached to a parent
    ShadowVisible = 2,  // the shadow window is shown
    ParentVisible = 4,  // the parent is shown (minimised and maximised count as shown)
  };
  static constexpr WindowHandle kNoWindow = static_cast<WindowHandle>(-1);

  void OnParentMessage(WindowHandle parent, uint32_t message, uintptr_t wparam, intptr_t lparam);
  void ShowShadow();
  void HideShadow();
  halvex::ShadowParams Params() const;
  // The sizes at the parent's scale, in device pixels.
  int ScaledSize() const;
  int ScaledXOffset() const;
  int ScaledYOffset() const;

  WindowHandle shadow_window_ = kNoWindow;
  WindowProc previous_procedure_ = nullptr;
  uint8_t status_ = 0;
  uint8_t darkness_ = 70;
  uint8_t sharpness_ = 5;
  int8_t size_ = 0;
  int8_t x_offset_ = 5;
  int8_t y_offset_ = 5;
  // The parent's last WM_SIZE lParam: width in the low word, height in the high word.
  uint32_t last_size_ = 0;
  // Rebuild the picture at the parent's next WM_PAINT: a growing parent is drawn once its new
  // area is painted instead of at every intermediate size.
  bool UpdatePending = false;
  uint32_t color_ = 0;  // 0x00BBGGRR
  double scale_ = 1.0;
};

}  // namespace DuiLib
