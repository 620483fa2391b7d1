#pragma once

// Screen density. The framework lays out in skin units (what a skin's numbers mean: pixels of
// a 96-DPI screen) and draws at the window's scale, DPI / 96: at 144 DPI a 480-unit window is
// 720 pixels wide, its 13-unit font is 20 pixels high and its images come from the skin's
// "@2x" files scaled down to 1.5. At scale 1 nothing goes through here, so a 96-DPI screen
// gets exactly the pixels it always had.
//
// Pure functions and a canvas adapter; UI thread like every canvas.

#include <memory>
#include <string>

#include "duilib/canvas.h"
#include "duilib/ui_types.h"

namespace DuiLib {

inline constexpr int kDefaultDpi = 96;

// The scale for |dpi| (96 -> 1, 144 -> 1.5, 192 -> 2); a DPI below 96 (or none) gives 1: a
// skin is never drawn smaller than its own size.
double ScaleForDpi(int dpi);

// Skin units to device pixels and back. Edges are scaled, not sizes, so that neighbouring
// controls still meet without a gap or an overlap.
int ScaleValue(int value, double scale);
UiRect ScaleRect(const UiRect& rect, double scale);
UiSize ScaleSize(UiSize size, double scale);
// Device pixels to skin units, rounding down: the point lies inside the skin rectangle whose
// scaled rectangle holds the pixel.
UiPoint UnscalePoint(UiPoint point, double scale);
// The skin rectangle whose scaled rectangle covers |rect| (rounding outwards).
UiRect UnscaleRectOut(const UiRect& rect, double scale);

// "dir/name.png" -> "dir/name@2x.png" (the suffix goes before the last extension of the file
// name, or at its end when there is none).
std::u16string HighDensityName(const std::u16string& path);

// |image| scaled smoothly to |width| x |height| (anti-aliased; enlarging interpolates,
// shrinking averages). Empty for an empty image or size.
Image ScaleImage(const Image& image, int width, int height);

// Loads a skin image for drawing at |scale|: above 1 the "@2x" file when the skin has one,
// else the plain one, scaled smoothly to the exact size the scale asks for; the result's
// density is |scale|. At scale 1 the plain file as it is. False when neither file loads.
bool LoadSkinImage(const std::u16string& path, double scale, Image* image);

// The X server's DPI as the desktop publishes it: GDK_SCALE (a whole number, the toolkits'
// own override) when |gdk_scale| holds one >= 1, else the "Xft.dpi" line of the resource
// manager string |resources| (may be null), else 96.
int DpiFromDesktop(const char* gdk_scale, const char* resources);

// A canvas that takes skin units and draws at |scale| on |target| (which must outlive it):
// rectangles, line and border widths, radii and font sizes are scaled; an image's source
// rectangle and 9-grid corners are taken in skin units and mapped onto its pixels through the
// image's density, so an image loaded by LoadSkinImage lands pixel for pixel.
std::unique_ptr<Canvas> CreateScaledCanvas(Canvas* target, double scale);

}  // namespace DuiLib
