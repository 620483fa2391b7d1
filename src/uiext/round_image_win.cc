// The round picture on Windows, through GDI+'s flat interface: GDI+ decodes the file (any
// format it reads) and fills the circle with a texture brush, anti-aliased. GDI+ is the
// framework's: StartGdiplus does nothing once it runs.

#include <windows.h>
// Lean builds leave out what the GDI+ headers expect of COM (PROPID, IStream).
#include <objidl.h>

#include <gdiplus.h>

#include <cstdint>
#include <memory>

#include "common/strings.h"
#include "common/win_util.h"
#include "duilib/win/gdiplus_canvas.h"
#include "uiext/round_image_platform.h"

namespace DuiLib {
namespace round_image_platform {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Larger pictures are refused rather than decoded into an allocation that cannot succeed.
constexpr int64_t kMaxPicturePixels = int64_t{16384} * 16384;

struct TextureDeleter {
  void operator()(GpTexture* brush) const { GdipDeleteBrush(brush); }
};

// A bitmap over an Image's own pixels (no copy); the Image must outlive it.
GdipPtr<GpBitmap> WrapImagePixels(const Image& image) {
  return WrapPixels(image.GetPixels(), image.GetWidth(), image.GetHeight(), image.GetWidth());
}

}  // namespace

bool LoadPicture(const std::u16string& path, Image* picture) {
  return DecodePictureFile(path, false, kMaxPicturePixels, picture);
}

void FillEllipse(const Image& texture, const UiRect& ellipse, Image* target) {
  if (target == nullptr || target->IsEmpty() || texture.IsEmpty() || ellipse.IsEmpty() ||
      !StartGdiplus()) {
    return;
  }
  GdipPtr<GpBitmap> source = WrapImagePixels(texture);
  GdipPtr<GpBitmap> destination = WrapImagePixels(*target);
  if (source == nullptr || destination == nullptr)
    return;
  GpGraphics* raw_graphics = nullptr;
  if (GdipGetImageGraphicsContext(destination.get(), &raw_graphics) != Ok)
    return;
  GdipPtr<GpGraphics> graphics(raw_graphics);
  GdipSetSmoothingMode(raw_graphics, SmoothingModeAntiAlias);
  // Pixel edges on integer coordinates, as the framework's canvases have them: the circle's
  // bounding square starts exactly on the pixel grid, and the texture's pixels are sampled at
  // their centres, so they land unblurred.
  GdipSetPixelOffsetMode(raw_graphics, PixelOffsetModeHalf);

  GpPath* raw_path = nullptr;
  if (GdipCreatePath(FillModeAlternate, &raw_path) != Ok)
    return;
  GdipPtr<GpPath> path(raw_path);
  GdipAddPathEllipseI(raw_path, ellipse.left, ellipse.top, ellipse.GetWidth(), ellipse.GetHeight());

  GpTexture* raw_brush = nullptr;
  if (GdipCreateTexture(source.get(), WrapModeTile, &raw_brush) != Ok)
    return;
  std::unique_ptr<GpTexture, TextureDeleter> brush(raw_brush);
  // The texture's origin is the target's: texture pixel (x, y) lands on target pixel (x, y).
  GdipFillPath(raw_graphics, brush.get(), raw_path);
  GdipFlush(raw_graphics, FlushIntentionSync);
}

}  // namespace round_image_platform
}  // namespace DuiLib
