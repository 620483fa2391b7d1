#pragma once

// The GDI+ canvas (Windows): draws on a 32-bit premultiplied bitmap over pixels we own, either
// an Image (CreateImageCanvas) or the Win32 backend's offscreen DIB section. GDI+ (its flat
// API) draws text, curves and rounded shapes, and decodes and encodes PNG files.
//
// Rectangle fills and image copies go straight into the pixels, clipped by the canvas's own
// record of the clip rectangles: GDI+ under Wine takes 10 to 15 ms to fill or copy a whole
// window (about 60 ns a pixel, well over the budget of a repaint), and its scaled copies are off
// (image_scaler.h). Straight writes are exact and the same on every Windows. Include only from
// Windows files.
//
// GDI+ itself is started by the framework (StartGdiplus, from the Win32 backend before its
// first window, or from the first image or canvas that needs it) and ended by StopGdiplus
// (CPaintManagerUI::Term through the backend). Everything here runs on the UI thread.

#include <windows.h>
// Lean builds leave out what the GDI+ headers expect of COM (PROPID, IStream).
#include <objidl.h>

#include <gdiplus.h>

#include <memory>
#include <string>
#include <vector>

#include "duilib/canvas.h"

namespace DuiLib {

// Owners of GDI+ flat-API objects: one deleter whose overloads pick the right release call.
struct GdipDeleter {
  void operator()(Gdiplus::GpGraphics* graphics) const;
  void operator()(Gdiplus::GpBitmap* bitmap) const;
  void operator()(Gdiplus::GpSolidFill* brush) const;
  void operator()(Gdiplus::GpPen* pen) const;
  void operator()(Gdiplus::GpPath* path) const;
  void operator()(Gdiplus::GpFont* font) const;
  void operator()(Gdiplus::GpFontFamily* family) const;
  void operator()(Gdiplus::GpStringFormat* format) const;
};
template <typename T>
using GdipPtr = std::unique_ptr<T, GdipDeleter>;

// Starts GDI+ once for the process; true when it runs. Later calls do nothing.
bool StartGdiplus();
// Releases what the canvases cached (font families) and shuts GDI+ down. No GDI+ object may
// be alive then; a later StartGdiplus starts it again.
void StopGdiplus();
bool IsGdiplusStarted();

// A 32-bit premultiplied GDI+ bitmap over |pixels| (rows |stride_pixels| apart), no copy: the
// pixels must outlive it. GDI+ only reads through the pointer when the bitmap is a source.
GdipPtr<Gdiplus::GpBitmap> WrapPixels(const uint32_t* pixels,
                                      int width,
                                      int height,
                                      int stride_pixels);

// Decodes the picture file |path| with GDI+ into |image| as premultiplied pixels (GDI+
// converts palettes, grey, 16-bit and straight alpha). With |png_only| other formats are
// refused; so are pictures of more than |max_pixels| pixels, rather than decoded into an
// allocation that cannot succeed. |image| is only changed on success.
bool DecodePictureFile(const std::u16string& path,
                       bool png_only,
                       int64_t max_pixels,
                       Image* image);

// The face GDI+ draws |text| with for a skin's |face|: the face itself when the machine has it
// and it holds a glyph for every character of |text|; otherwise the first face of the fallback
// list (Windows CJK UI faces, then "WenQuanYi Micro Hei", which is what a Wine machine with the
// WenQuanYi package has) that exists and holds them; otherwise the first face that exists at
// all. Empty when GDI+ knows none of them (then GDI+'s generic sans-serif face is used).
std::u16string ResolveFontFace(const std::u16string& face, const std::u16string& text);

class GdiplusCanvas : public Canvas {
 public:
  // A canvas over |width| x |height| pixels at |pixels| (rows |stride_pixels| apart, top-down,
  // premultiplied ARGB); the memory must outlive the canvas. Null when GDI+ refuses.
  static std::unique_ptr<GdiplusCanvas> Create(uint32_t* pixels,
                                               int width,
                                               int height,
                                               int stride_pixels);
  ~GdiplusCanvas() override;

  void FillRect(const UiRect& rect, UiColor color) override;
  void FillRoundRect(const UiRect& rect, int radius_x, int radius_y, UiColor color) override;
  void DrawLine(UiPoint from, UiPoint to, int width, UiColor color) override;
  void DrawBorder(const UiRect& rect, int width, int radius, UiColor color) override;
  void DrawImage(const Image& image,
                 const UiRect& dest,
                 const UiRect& source,
                 const UiRect& corners,
                 uint8_t alpha) override;
  void PaintText(const std::u16string& text,
                 const UiRect& rect,
                 const FontSpec& font,
                 UiColor color,
                 uint32_t style) override;
  UiSize MeasureText(const std::u16string& text, const FontSpec& font, int max_width) override;
  void PushClip(const UiRect& rect) override;
  void PopClip() override;

  // Makes everything drawn so far land in the pixels.
  void Flush();
  // Drops every clip (a canvas kept for the next paint starts unclipped).
  void ResetClip();
  // False once GDI+ has been shut down since the canvas was made: it draws nothing with GDI+
  // any more and should be replaced.
  bool IsUsable() const;

 private:
  GdiplusCanvas(GdipPtr<Gdiplus::GpBitmap> bitmap,
                GdipPtr<Gdiplus::GpGraphics> graphics,
                uint32_t* pixels,
                int width,
                int height,
                int stride_pixels);

  // The graphics, or null when GDI+ went away under the canvas (GDI+'s calls then refuse).
  Gdiplus::GpGraphics* graphics() const;
  // The intersection of the pushed clips (the whole canvas when there is none).
  UiRect GetClip() const;
  // Composites |area|'s size of |source| pixels (rows |source_stride| apart) over the canvas at
  // |area|, which lies inside the clip, scaling their alpha by |alpha| / 255.
  void BlendPixels(const UiRect& area, const uint32_t* source, int source_stride, uint8_t alpha);

  void FillPath(Gdiplus::GpPath* path, UiColor color);
  // The width of one line of text.
  Gdiplus::REAL MeasureLineWidth(const std::u16string& line, Gdiplus::GpFont* font);
  // |line| itself when it fits into |width|, else its longest start that fits with "…" added.
  std::u16string FitWithEllipsis(const std::u16string& line,
                                 Gdiplus::GpFont* font,
                                 Gdiplus::REAL width);

  // Declared in this order so the graphics goes before the bitmap it draws on.
  GdipPtr<Gdiplus::GpBitmap> bitmap_;
  GdipPtr<Gdiplus::GpGraphics> graphics_;
  uint32_t* pixels_;
  int width_;
  int height_;
  int stride_;
  uint32_t session_;
  // The pushed clips, as GDI+ states to go back to and as the rectangles they leave.
  std::vector<Gdiplus::GraphicsState> clip_states_;
  std::vector<UiRect> clips_;
};

// Writes |image| as a PNG through GDI+'s encoder; false on failure.
bool SavePngImage(const Image& image, const std::u16string& path);

}  // namespace DuiLib
