#include "duilib/dpi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace DuiLib {

double ScaleForDpi(int dpi) {
  return dpi > kDefaultDpi ? static_cast<double>(dpi) / kDefaultDpi : 1.0;
}

int ScaleValue(int value, double scale) {
  if (scale == 1.0)
    return value;
  return ClampCoordinate(std::llround(static_cast<double>(value) * scale));
}

UiRect ScaleRect(const UiRect& rect, double scale) {
  return {ScaleValue(rect.left, scale), ScaleValue(rect.top, scale),
          ScaleValue(rect.right, scale), ScaleValue(rect.bottom, scale)};
}

UiSize ScaleSize(UiSize size, double scale) {
  return {ScaleValue(size.cx, scale), ScaleValue(size.cy, scale)};
}

namespace {

int UnscaleDown(int value, double scale) {
  return ClampCoordinate(static_cast<int64_t>(std::floor(value / scale)));
}

int UnscaleUp(int value, double scale) {
  return ClampCoordinate(static_cast<int64_t>(std::ceil(value / scale)));
}

}  // namespace

namespace {

// The unit whose scaled span [ScaleValue(u), ScaleValue(u + 1)) holds pixel |value|.
int UnitOfPixel(int value, double scale) {
  int unit = UnscaleDown(value, scale);
  if (ScaleValue(unit + 1, scale) <= value)
    ++unit;
  else if (ScaleValue(unit, scale) > value)
    --unit;
  return unit;
}

}  // namespace

UiPoint UnscalePoint(UiPoint point, double scale) {
  if (scale == 1.0)
    return point;
  return {UnitOfPixel(point.x, scale), UnitOfPixel(point.y, scale)};
}

UiRect UnscaleRectOut(const UiRect& rect, double scale) {
  if (scale == 1.0)
    return rect;
  return {UnscaleDown(rect.left, scale) - 1, UnscaleDown(rect.top, scale) - 1,
          UnscaleUp(rect.right, scale) + 1, UnscaleUp(rect.bottom, scale) + 1};
}

std::u16string HighDensityName(const std::u16string& path) {
  size_t name_start = path.find_last_of(u"/\\");
  name_start = name_start == std::u16string::npos ? 0 : name_start + 1;
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos || dot <= name_start)
    return path + u"@2x";
  return path.substr(0, dot) + u"@2x" + path.substr(dot);
}

Image ScaleImage(const Image& image, int width, int height) {
  if (image.IsEmpty() || width <= 0 || height <= 0)
    return Image();
  Image scaled(width, height);
  if (std::unique_ptr<Canvas> canvas = CreateImageCanvas(&scaled))
    canvas->DrawImage(image, {0, 0, width, height}, {}, {}, 255);
  return scaled;
}

bool LoadSkinImage(const std::u16string& path, double scale, Image* image) {
  if (scale == 1.0)
    return LoadPngImage(path, image);
  Image source;
  double source_density = 2.0;
  if (!LoadPngImage(HighDensityName(path), &source)) {
    source_density = 1.0;
    if (!LoadPngImage(path, &source))
      return false;
  }
  // The size the skin's own picture would have at this scale (a 24-unit button face is 36
  // pixels at 1.5), so that the skin's units map onto whole pixels of it.
  int width = std::max(1, static_cast<int>(std::lround(source.GetWidth() / source_density * scale)));
  int height =
      std::max(1, static_cast<int>(std::lround(source.GetHeight() / source_density * scale)));
  if (width == source.GetWidth() && height == source.GetHeight()) {
    *image = std::move(source);
  } else {
    *image = ScaleImage(source, width, height);
  }
  if (image->IsEmpty())
    return false;
  image->SetDensity(scale);
  return true;
}

int DpiFromDesktop(const char* gdk_scale, const char* resources) {
  if (gdk_scale != nullptr && *gdk_scale != 0) {
    char* end = nullptr;
    long value = std::strtol(gdk_scale, &end, 10);
    if (end != nullptr && *end == 0 && value >= 1 && value <= 16)
      return static_cast<int>(value) * kDefaultDpi;
  }
  if (resources == nullptr)
    return kDefaultDpi;
  // Lines "name:\tvalue"; the first Xft.dpi wins, as Xrm's own lookup would have it.
  static const char kKey[] = "Xft.dpi:";
  for (const char* line = resources; *line != 0;) {
    const char* end = std::strchr(line, '\n');
    size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
    if (length > sizeof(kKey) - 1 && std::strncmp(line, kKey, sizeof(kKey) - 1) == 0) {
      std::string value(line + sizeof(kKey) - 1, length - (sizeof(kKey) - 1));
      char* parsed_end = nullptr;
      double dpi = std::strtod(value.c_str(), &parsed_end);
      while (parsed_end != nullptr && (*parsed_end == ' ' || *parsed_end == '\t'))
        ++parsed_end;
      if (parsed_end != nullptr && parsed_end != value.c_str() && *parsed_end == 0 &&
          dpi >= 1 && dpi <= 96 * 16) {
        return static_cast<int>(std::lround(dpi));
      }
      return kDefaultDpi;
    }
    if (end == nullptr)
      break;
    line = end + 1;
  }
  return kDefaultDpi;
}

namespace {

class ScaledCanvas : public Canvas {
 public:
  ScaledCanvas(Canvas* target, double scale) : target_(target), scale_(scale) {}

  void FillRect(const UiRect& rect, UiColor color) override {
    target_->FillRect(Scale(rect), color);
  }
  void FillRoundRect(const UiRect& rect, int radius_x, int radius_y, UiColor color) override {
    target_->FillRoundRect(Scale(rect), Scale(radius_x), Scale(radius_y), color);
  }
  void DrawLine(UiPoint from, UiPoint to, int width, UiColor color) override {
    target_->DrawLine({Scale(from.x), Scale(from.y)}, {Scale(to.x), Scale(to.y)}, Width(width),
                      color);
  }
  void DrawBorder(const UiRect& rect, int width, int radius, UiColor color) override {
    target_->DrawBorder(Scale(rect), Width(width), Scale(radius), color);
  }
  void DrawImage(const Image& image,
                 const UiRect& dest,
                 const UiRect& source,
                 const UiRect& corners,
                 uint8_t alpha) override {
    double density = image.GetDensity();
    target_->DrawImage(image, Scale(dest), ScaleRect(source, density),
                       ScaleRect(corners, density), alpha);
  }
  void PaintText(const std::u16string& text,
                 const UiRect& rect,
                 const FontSpec& font,
                 UiColor color,
                 uint32_t style) override {
    target_->PaintText(text, Scale(rect), Scale(font), color, style);
  }
  UiSize MeasureText(const std::u16string& text, const FontSpec& font, int max_width) override {
    UiSize size = target_->MeasureText(text, Scale(font), max_width > 0 ? Scale(max_width) : 0);
    return {UnscaleUp(size.cx, scale_), UnscaleUp(size.cy, scale_)};
  }
  void PushClip(const UiRect& rect) override { target_->PushClip(Scale(rect)); }
  void PopClip() override { target_->PopClip(); }

 private:
  int Scale(int value) const { return ScaleValue(value, scale_); }
  UiRect Scale(const UiRect& rect) const { return ScaleRect(rect, scale_); }
  // A line or frame never thins away to nothing.
  int Width(int width) const { return width > 0 ? std::max(1, Scale(width)) : width; }
  FontSpec Scale(const FontSpec& font) const {
    FontSpec scaled = font;
    scaled.size = std::max(1, Scale(font.size));
    return scaled;
  }

  Canvas* target_;
  double scale_;
};

}  // namespace

std::unique_ptr<Canvas> CreateScaledCanvas(Canvas* target, double scale) {
  if (target == nullptr)
    return nullptr;
  return std::make_unique<ScaledCanvas>(target, scale);
}

}  // namespace DuiLib
