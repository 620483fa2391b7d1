#pragma once

// Image scaling for the GDI+ canvas. GDI+ under Wine samples a stretched bitmap from its
// corners instead of its pixel centres (the picture shifts by half a source pixel) and, at
// large stretch factors, leaves the first destination column empty, which shows as a seam in
// every stretched 9-grid cell. So the canvas scales here, the same way on every Windows, and
// lets GDI+ put the result on the surface pixel for pixel.
//
// Sampling matches the Cairo canvas: pixel centres map onto pixel centres, edges are extended
// (never blended with transparent black); enlarging is bilinear, shrinking averages the source
// pixels each destination pixel covers. Pure pixel code, any thread.

#include "duilib/canvas.h"

namespace DuiLib {

// Scales the |source| part of |image| to |dest_width| x |dest_height| and writes only the
// |visible| part of that picture (destination coordinates, clamped to it) into |out|, which
// becomes visible's size. |source| must lie inside |image|. Empty |out| when nothing is left.
void ScaleImagePart(const Image& image,
                    const UiRect& source,
                    int dest_width,
                    int dest_height,
                    const UiRect& visible,
                    Image* out);

}  // namespace DuiLib
