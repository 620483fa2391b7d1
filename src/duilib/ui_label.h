#pragma once

// Text controls: CLabelUI (one line by default, end ellipsis on request) and CTextUI (wrapping
// text; a class name of its own, which caption hit-testing treats like a button's).

#include "duilib/ui_control.h"

namespace DuiLib {

class CLabelUI : public CControlUI {
 public:
  CLabelUI();
  CDuiString GetClass() const override;               // "LabelUI"
  void* GetInterface(const char16_t* name) override;  // "Label"

  // An id of the window's font list; -1 is the default font.
  void SetFont(int font_id);
  int GetFont() const { return font_; }
  // TextStyle flags (kTextLeft / kTextCenter / kTextRight, kTextVCenter, ...).
  void SetTextStyle(uint32_t style);
  void SetTextColor(UiColor color);
  UiColor GetTextColor() const { return text_color_; }
  void SetDisabledTextColor(UiColor color);
  // Inner margin around the text.
  void SetTextPadding(const UiRect& padding);
  void SetEndEllipsis(bool on);

  void SetAttribute(const char16_t* name, const char16_t* value) override;
  void PaintText(Canvas* canvas) override;

 protected:
  // The colour the text has now (disabled colour for a disabled control).
  virtual UiColor CurrentTextColor() const;

  int font_ = -1;
  uint32_t text_style_ = kTextVCenter | kTextSingleLine;
  UiColor text_color_ = 0;  // 0: the window's default text colour
  UiColor disabled_text_color_ = 0;
  UiRect text_padding_;
};

class CTextUI : public CLabelUI {
 public:
  CTextUI();
  CDuiString GetClass() const override;               // "TextUI"
  void* GetInterface(const char16_t* name) override;  // "Text"
};

}  // namespace DuiLib
