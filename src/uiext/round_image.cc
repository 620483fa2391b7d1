#include "uiext/round_image.h"

#include <string_view>

#include "duilib/dpi.h"
#include "duilib/ui_manager.h"
#include "uiext/round_image_platform.h"

namespace DuiLib {

namespace {

// Wider than any screen: such a control's square alone would take 64 MiB, and a skin is data
// from outside, so it is left unpainted rather than allowed to exhaust memory.
constexpr int kMaxSide = 4096;

bool Is(const char16_t* text, std::u16string_view expected) {
  return text != nullptr && std::u16string_view(text) == expected;
}

// Straight value of one premultiplied channel, rounded; 0 where the pixel is fully transparent.
uint32_t Unpremultiply(uint32_t channel, uint32_t alpha) {
  if (alpha == 0)
    return 0;
  const uint32_t value = (channel * 255 + alpha / 2) / alpha;
  return value > 255 ? 255 : value;
}

}  // namespace

CRoundImageUI::CRoundImageUI() = default;
CRoundImageUI::~CRoundImageUI() = default;

CDuiString CRoundImageUI::GetClass() const {
  return u"RoundImageUI";
}

void* CRoundImageUI::GetInterface(const char16_t* name) {
  if (Is(name, u"RoundImage"))
    return this;
  return CControlUI::GetInterface(name);
}

void CRoundImageUI::SetAttribute(const char16_t* name, const char16_t* value) {
  if (Is(name, u"sys")) {
    from_skin_ = Is(value, u"true");
    return;
  }
  CButtonUI::SetAttribute(name, value);
}

void CRoundImageUI::SetImage(const char16_t* path, bool from_skin) {
  if (path == nullptr)
    return;
  SetBkImage(path);
  from_skin_ = from_skin;
}

void CRoundImageUI::SetGray(bool gray) {
  gray_ = gray;
}

bool CRoundImageUI::IsGray() const {
  return gray_;
}

CDuiString CRoundImageUI::GetPicturePath() const {
  if (from_skin_)
    return CPaintManagerUI::GetResourcePath() + bk_image_;
  return bk_image_;
}

namespace {

// The square's side in device pixels: what the scaled destination is wide.
int ScaledSide(const UiRect& dest, double scale) {
  return ScaleRect(dest, scale).GetWidth();
}

}  // namespace

void CRoundImageUI::DoPaint(Canvas* canvas, const UiRect& paint_rect) {
  const UiRect visible = pos_.Intersect(paint_rect);
  if (canvas == nullptr || visible.IsEmpty())
    return;
  // A square as wide as the control at its top-left corner; the control's height plays no
  // part. Below 3 pixels no circle is left inside it.
  const int side = pos_.GetWidth();
  if (side < 3 || side > kMaxSide)
    return;
  // Drawn at the window's scale in device pixels, so the circle's edge stays sharp on a
  // high-DPI screen instead of being enlarged from the skin-sized one.
  const double scale = manager_ != nullptr ? manager_->GetScale() : 1.0;
  const UiRect dest{pos_.left, pos_.top, pos_.left + side, pos_.top + side};
  const int pixels = ScaledSide(dest, scale);
  if (pixels < 3 || pixels > kMaxSide)
    return;
  // Read again on every paint: a picture replaced on disk shows at the next paint. Above
  // scale 1 a skin picture's "@2x" file serves when there is one.
  Image picture;
  const std::u16string path = GetPicturePath().str();
  if (!(scale > 1.0 && from_skin_ &&
        round_image_platform::LoadPicture(HighDensityName(path), &picture)) &&
      !round_image_platform::LoadPicture(path, &picture)) {
    return;
  }
  Image square(pixels, pixels);
  GraphZoom(picture, &square);
  // A skin's own picture is never greyed.
  if (!from_skin_ && IsGray())
    ConvertToRoundImageGray(&square);
  // The circle inscribed in the square, one unit in from its edges.
  const int inset = ScaleValue(1, scale);
  Image circle(pixels, pixels);
  round_image_platform::FillEllipse(square, {inset, inset, pixels - inset, pixels - inset},
                                    &circle);
  circle.SetDensity(scale);
  // Only the part of the window being painted changes; outside the control nothing does.
  canvas->PushClip(visible);
  canvas->DrawImage(circle, dest, {}, {}, 255);
  canvas->PopClip();
}

// 32-bit x86 code would otherwise keep the sums in the x87 unit's 80-bit registers, where the
// rounding differs from double precision: white would come out 254 instead of 255.
#if defined(__i386__)
__attribute__((target("sse2,fpmath=sse")))
#endif
uint8_t
RoundImageGrayLevel(uint8_t red, uint8_t green, uint8_t blue) {
  const double level = green * 0.59 + red * 0.30 + blue * 0.11;
  return static_cast<uint8_t>(static_cast<uint32_t>(level) & 0xFF);
}

void ConvertToRoundImageGray(Image* image) {
  if (image == nullptr || image->IsEmpty())
    return;
  uint32_t* pixels = image->GetPixels();
  const size_t count = static_cast<size_t>(image->GetWidth()) * image->GetHeight();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    const uint32_t alpha = pixel >> 24;
    const uint32_t level =
        RoundImageGrayLevel(static_cast<uint8_t>(Unpremultiply((pixel >> 16) & 0xFF, alpha)),
                            static_cast<uint8_t>(Unpremultiply((pixel >> 8) & 0xFF, alpha)),
                            static_cast<uint8_t>(Unpremultiply(pixel & 0xFF, alpha)));
    pixels[i] = 0xFF000000u | level << 16 | level << 8 | level;
  }
}

}  // namespace DuiLib
