/*
 * Implements a text control and its wrapping variant. Each setter stores one text property and
 * invalidates the control. SetAttribute maps skin attribute strings onto those setters. PaintText
 * draws the text inside the padded position, using the manager's font and the colour chosen by
 * CurrentTextColor.
 */
#include "duilib/ui_label.h"

#include "duilib/ui_manager.h"

namespace DuiLib {

CLabelUI::CLabelUI() = default;

CDuiString CLabelUI::GetClass() const {
  return u"LabelUI";
}

// Answers for "Label" and passes any other name up the chain, so a CTextUI answers both "Text" and
// "Label".
void* CLabelUI::GetInterface(const char16_t* name) {
  if (name != nullptr && std::u16string_view(name) == u"Label")
    return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetFont(int font_id) {
  font_ = font_id;
  Invalidate();
}

void CLabelUI::SetTextStyle(uint32_t style) {
  text_style_ = style;
  Invalidate();
}

void CLabelUI::SetTextColor(UiColor color) {
  text_color_ = color;
  Invalidate();
}

void CLabelUI::SetDisabledTextColor(UiColor color) {
  disabled_text_color_ = color;
  Invalidate();
}

void CLabelUI::SetTextPadding(const UiRect& padding) {
  text_padding_ = padding;
  Invalidate();
}

void CLabelUI::SetEndEllipsis(bool on) {
  SetTextStyle(on ? (text_style_ | kTextEndEllipsis) : (text_style_ & ~kTextEndEllipsis));
}

void CLabelUI::SetAttribute(const char16_t* name, const char16_t* value) {
  if (name == nullptr)
    return;
  std::u16string_view n(name);
  std::u16string_view v = value != nullptr ? std::u16string_view(value) : u"";
  // Alignment groups: align and valign clear their whole group before setting one flag, so two
  // flags of a group never stay set together.
  constexpr uint32_t kHorizontal = kTextLeft | kTextCenter | kTextRight;
  constexpr uint32_t kVertical = kTextTop | kTextVCenter | kTextBottom;
  if (n == u"font") {
    SetFont(ParseInt(value));
  } else if (n == u"align") {
    // Any value other than "center" or "right", including an empty or absent one, means left.
    uint32_t h = v == u"center" ? kTextCenter : (v == u"right" ? kTextRight : kTextLeft);
    SetTextStyle((text_style_ & ~kHorizontal) | h);
  } else if (n == u"valign") {
    uint32_t vert = (v == u"center" || v == u"vcenter") ? kTextVCenter
                                                        : (v == u"bottom" ? kTextBottom : kTextTop);
    SetTextStyle((text_style_ & ~kVertical) | vert);
  } else if (n == u"textcolor") {
    SetTextColor(ParseColor(value));
  } else if (n == u"disabledtextcolor") {
    SetDisabledTextColor(ParseColor(value));
  } else if (n == u"textpadding") {
    SetTextPadding(ParseRect(value));
  } else if (n == u"endellipsis") {
    SetEndEllipsis(ParseBool(value));
  } else if (n == u"wordbreak" || n == u"multiline") {
    // Word break and single line exclude each other: turning one on clears the other.
    SetTextStyle(ParseBool(value) ? ((text_style_ & ~kTextSingleLine) | kTextWordBreak)
                                  : ((text_style_ & ~kTextWordBreak) | kTextSingleLine));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

UiColor CLabelUI::CurrentTextColor() const {
  // A colour of 0 means unset. The control then falls back to the manager's default, or, with no
  // manager, to constants equal to the manager's own initial defaults.
  if (!IsEnabled()) {
    if (disabled_text_color_ != 0)
      return disabled_text_color_;
    return manager_ != nullptr ? manager_->GetDefaultDisabledColor() : 0xFFA7A6AA;
  }
  if (text_color_ != 0)
    return text_color_;
  return manager_ != nullptr ? manager_->GetDefaultTextColor() : 0xFF000000;
}

void CLabelUI::PaintText(Canvas* canvas) {
  if (text_.IsEmpty())
    return;
  UiRect rect{pos_.left + text_padding_.left, pos_.top + text_padding_.top,
              pos_.right - text_padding_.right, pos_.bottom - text_padding_.bottom};
  if (rect.IsEmpty())
    return;
  // A default font built once, for a control not yet attached to a manager.
  static const FontSpec kNoManagerFont;
  const FontSpec& font = manager_ != nullptr ? manager_->GetFont(font_) : kNoManagerFont;
  canvas->PaintText(text_.str(), rect, font, CurrentTextColor(), text_style_);
}

CTextUI::CTextUI() {
  // Replaces the whole style, dropping the label's default vertical-centre and single-line flags.
  text_style_ = kTextWordBreak;
}

CDuiString CTextUI::GetClass() const {
  return u"TextUI";
}

void* CTextUI::GetInterface(const char16_t* name) {
  if (name != nullptr && std::u16string_view(name) == u"Text")
    return this;
  return CLabelUI::GetInterface(name);
}

}  // namespace DuiLib
