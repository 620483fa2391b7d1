#pragma once

// CRoundImageUI: the skin control (tag "RoundImage") that shows a picture cut to a circle, such
// as the logo in the caption of the updater and of the launcher's error window. It is a button
// in everything but painting: events, clicks and attributes are CButtonUI's; painting is only
// the circular picture.
//
// The picture path is the control's background-image text (bkimage). With the "sys" attribute
// set to "true" it is relative to the framework's resource path, otherwise it is used as it
// stands. Every paint decodes the file again, scales it into a square as wide as the control,
// greys it when asked (never for a skin's own picture) and fills the circle inscribed in that
// square, one pixel in from its edges, anchored at the control's top-left corner; nothing is
// kept between paints. A missing or unreadable file paints nothing and reports nothing.
//
// The control is owned by its window's control tree; all calls on the UI thread.

#include <cstdint>

#include "duilib/canvas.h"
#include "duilib/ui_button.h"

namespace DuiLib {

class CRoundImageUI : public CButtonUI {
 public:
  CRoundImageUI();
  ~CRoundImageUI() override;

  CDuiString GetClass() const override;  // "RoundImageUI"
  // The control for "RoundImage" (exact case); any other name gets the generic control's
  // answer, not the button's.
  void* GetInterface(const char16_t* name) override;
  // "sys" is the control's own ("true", exactly, makes the path skin-relative); every other
  // attribute is the button's.
  void SetAttribute(const char16_t* name, const char16_t* value) override;
  // Paints only the circular picture; none of the button's colours, images, text or border.
  void DoPaint(Canvas* canvas, const UiRect& paint_rect) override;

  // A null |path| changes nothing; otherwise the picture path becomes |path| and
  // |from_skin| says whether it is relative to the resource path.
  virtual void SetImage(const char16_t* path, bool from_skin);
  virtual void SetGray(bool gray);
  virtual bool IsGray() const;

  bool IsFromSkin() const { return from_skin_; }
  // The file the next paint reads: the resource path followed by the picture path when it is
  // skin-relative, else the picture path as it stands (a relative one then names a file in the
  // process's current folder).
  CDuiString GetPicturePath() const;

 private:
  bool from_skin_ = false;
  bool gray_ = false;
};

// The grey level of a straight-alpha colour: the green, red and blue weights 0.59, 0.30 and
// 0.11 summed in that order in double precision and truncated, so that a grey of 128 becomes
// 127 and white stays 255.
uint8_t RoundImageGrayLevel(uint8_t red, uint8_t green, uint8_t blue);

// Turns every pixel of |image| (premultiplied) into an opaque grey of its straight colour: the
// pixel's own alpha is dropped, so a half-transparent pixel comes out opaque and a fully
// transparent one opaque black.
void ConvertToRoundImageGray(Image* image);

}  // namespace DuiLib
