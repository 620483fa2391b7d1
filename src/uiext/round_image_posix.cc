// The round picture on Linux: Cairo decodes the PNG and fills the anti-aliased circle.

#include <cairo.h>

#include <cmath>

#include "duilib/cairo/cairo_canvas.h"
#include "uiext/round_image_platform.h"

namespace DuiLib {
namespace round_image_platform {

bool LoadPicture(const std::u16string& path, Image* picture) {
  return LoadPngImage(path, picture);
}

void FillEllipse(const Image& texture, const UiRect& ellipse, Image* target) {
  if (target == nullptr || texture.IsEmpty() || ellipse.IsEmpty())
    return;
  CairoSurface surface = WrapImage(target);
  // Cairo only reads the texture's pixels.
  CairoSurface source = WrapImage(const_cast<Image*>(&texture));
  if (surface == nullptr || source == nullptr)
    return;
  CairoContext cr(cairo_create(surface.get()));
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_DEFAULT);
  // Tiled from the target's origin: texture pixel (x, y) lands on target pixel (x, y).
  cairo_set_source_surface(cr.get(), source.get(), 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_REPEAT);
  const double rx = ellipse.GetWidth() / 2.0;
  const double ry = ellipse.GetHeight() / 2.0;
  cairo_save(cr.get());
  cairo_translate(cr.get(), ellipse.left + rx, ellipse.top + ry);
  cairo_scale(cr.get(), rx, ry);
  cairo_arc(cr.get(), 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr.get());
  cairo_fill(cr.get());
  cr.reset();
  cairo_surface_flush(surface.get());
}

}  // namespace round_image_platform
}  // namespace DuiLib
