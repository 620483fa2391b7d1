#pragma once

// What CRoundImageUI needs of the platform's graphics library: GDI+ on Windows
// (round_image_win.cc), Cairo on Linux (round_image_posix.cc). Internal to src/uiext. UI
// thread only.

#include <string>

#include "duilib/canvas.h"
#include "duilib/ui_types.h"

namespace DuiLib {
namespace round_image_platform {

// Decodes the picture file at |path| into |picture|; false (|picture| unchanged) when the file
// is missing or is no picture the platform reads.
bool LoadPicture(const std::u16string& path, Image* picture);

// Fills the ellipse inscribed in |ellipse| (coordinates of |target|) with |texture| tiled from
// |target|'s origin, anti-aliased, over what |target| holds. |texture| and |target| are
// premultiplied ARGB.
void FillEllipse(const Image& texture, const UiRect& ellipse, Image* target);

}  // namespace round_image_platform
}  // namespace DuiLib
