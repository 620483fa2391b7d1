#pragma once

// The drawing surface of the framework and its image type.
//
// One small interface with two implementations: Cairo + Pango on Linux (duilib/cairo/, used by
// the X11 and headless backends) and GDI+ on Windows (duilib/win/). Controls paint only
// through it, so a skin looks the same on both targets.
//
// Threads: a canvas and the images it draws are used on the UI thread only. A canvas handed
// out by a window backend during WM_PAINT is owned by the backend and valid until EndPaint.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duilib/ui_types.h"

namespace DuiLib {

// Decoded pixels: 32-bit premultiplied ARGB (alpha in bits 24-31, then red, green, blue), rows
// top-down, stride = width. The same layout as Cairo's ARGB32 and GDI+'s 32bppPARGB, so either
// canvas draws it without conversion and pixel code (GraphZoom, the round image) is portable.
class Image {
 public:
  Image() = default;
  Image(int width, int height);  // fully transparent; negative sizes give an empty image

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }

  uint32_t* GetPixels() { return pixels_.data(); }
  const uint32_t* GetPixels() const { return pixels_.data(); }
  // Out-of-range reads give 0 (transparent); out-of-range writes are ignored.
  uint32_t GetPixel(int x, int y) const;
  void SetPixel(int x, int y, uint32_t argb_premultiplied);

  // Pixels per skin unit: 1 for a picture at the skin's own size, 1.5 for one made for a
  // 144-DPI window (dpi.h). Only a canvas that draws at a scale looks at it.
  double GetDensity() const { return density_; }
  void SetDensity(double density) { density_ = density > 0 ? density : 1.0; }

 private:
  int width_ = 0;
  int height_ = 0;
  double density_ = 1.0;
  std::vector<uint32_t> pixels_;
};

// One cell of a 9-grid: the part of the image and where it lands.
struct NineGridCell {
  UiRect source;
  UiRect dest;
};

// The cells of a 9-grid that hold pixels: at most nine, in rows from the top-left, leaving out
// every cell that is empty in the image or in the destination.
struct NineGrid {
  NineGridCell cells[9];
  int count = 0;

  const NineGridCell* begin() const { return cells; }
  const NineGridCell* end() const { return cells + count; }
};

// How Canvas::DrawImage cuts |source| of an image of |image_size| (an empty |source|: all of
// it; else the part of it inside the image) into |dest| with the |corners| insets (left, top,
// right, bottom, in source pixels; negative ones count as 0). Corners keep their size, edges
// stretch along one axis, the middle along both. Insets that do not fit are shrunk in
// proportion, first to the source and then to the destination. Both canvases draw from it,
// so an image lands on the same pixels on every target.
NineGrid LayoutNineGrid(UiSize image_size,
                        const UiRect& dest,
                        const UiRect& source,
                        const UiRect& corners);

// Premultiplies a straight 0xAARRGGBB colour.
uint32_t PremultiplyColor(UiColor color);

// Decodes a PNG file. False (and |image| unchanged) when the file is missing or not a PNG.
// Cairo's PNG reader on Linux, GDI+ on Windows.
bool LoadPngImage(const std::u16string& path, Image* image);
// Writes |image| as a PNG file; false when that fails.
bool SavePngImage(const Image& image, const std::u16string& path);

// A font as a skin names it. |size| is the pixel height of the em (what a negative LOGFONT
// height means). A face that the machine lacks falls back to a face with CJK glyphs
// ("WenQuanYi Micro Hei" first), never to no text.
struct FontSpec {
  std::u16string face;
  int size = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// Text layout flags; the values are GDI's DT_* ones.
enum TextStyle : uint32_t {
  kTextLeft = 0x0000,
  kTextCenter = 0x0001,
  kTextRight = 0x0002,
  kTextTop = 0x0000,
  kTextVCenter = 0x0004,
  kTextBottom = 0x0008,
  kTextWordBreak = 0x0010,
  kTextSingleLine = 0x0020,
  kTextEndEllipsis = 0x8000,
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual void FillRect(const UiRect& rect, UiColor color) = 0;
  // Anti-aliased rectangle with rounded corners of the given radii.
  virtual void FillRoundRect(const UiRect& rect, int radius_x, int radius_y, UiColor color) = 0;
  // A straight line of |width| pixels between the two points.
  virtual void DrawLine(UiPoint from, UiPoint to, int width, UiColor color) = 0;
  // A frame of |width| pixels lying inside |rect|; |radius| > 0 rounds its corners.
  virtual void DrawBorder(const UiRect& rect, int width, int radius, UiColor color) = 0;

  // Draws the |source| part of |image| (an empty rectangle: all of it) scaled into |dest|.
  // Non-zero |corners| (left, top, right, bottom insets in source pixels) make a 9-grid: the
  // corners keep their size, the edges stretch along one axis, the middle along both.
  // |alpha| scales the image's own alpha.
  virtual void DrawImage(const Image& image,
                         const UiRect& dest,
                         const UiRect& source,
                         const UiRect& corners,
                         uint8_t alpha) = 0;

  // Draws |text| inside |rect| with the TextStyle |style| flags. kTextEndEllipsis ends a line
  // that does not fit with "…"; without kTextSingleLine and with kTextWordBreak the text wraps.
  virtual void PaintText(const std::u16string& text,
                         const UiRect& rect,
                         const FontSpec& font,
                         UiColor color,
                         uint32_t style) = 0;
  // The size |text| takes in |font| on one line (or wrapped at |max_width| when > 0).
  virtual UiSize MeasureText(const std::u16string& text, const FontSpec& font, int max_width) = 0;

  // Clipping nests: every drawing call is limited to the intersection of the pushed
  // rectangles. Each PushClip is matched by one PopClip.
  virtual void PushClip(const UiRect& rect) = 0;
  virtual void PopClip() = 0;
};

// A canvas drawing into |target|'s pixels (which must outlive it). Tests, the headless backend
// and pixel work such as scaling with an anti-aliased canvas use it. Null when |target| is empty.
std::unique_ptr<Canvas> CreateImageCanvas(Image* target);

}  // namespace DuiLib
