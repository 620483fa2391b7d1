#include "duilib/canvas.h"

#include <algorithm>

namespace DuiLib {

namespace {

// Splits |limit| between two insets, shrinking both proportionally when they do not fit.
void ClampPair(int a, int b, int limit, int* out_a, int* out_b) {
  a = std::max(0, a);
  b = std::max(0, b);
  if (a + b > limit && a + b > 0) {
    *out_a = static_cast<int>(int64_t{a} * limit / (a + b));
    *out_b = limit - *out_a;
  } else {
    *out_a = a;
    *out_b = b;
  }
}

}  // namespace

Image::Image(int width, int height) {
  if (width > 0 && height > 0) {
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
  }
}

uint32_t Image::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    return 0;
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

void Image::SetPixel(int x, int y, uint32_t argb_premultiplied) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    return;
  pixels_[static_cast<size_t>(y) * width_ + x] = argb_premultiplied;
}

uint32_t PremultiplyColor(UiColor color) {
  uint32_t a = color >> 24;
  auto scale = [a](uint32_t channel) { return (channel * a + 127) / 255; };
  return (a << 24) | (scale((color >> 16) & 0xFF) << 16) | (scale((color >> 8) & 0xFF) << 8) |
         scale(color & 0xFF);
}

NineGrid LayoutNineGrid(UiSize image_size,
                        const UiRect& dest,
                        const UiRect& source_in,
                        const UiRect& corners) {
  NineGrid grid;
  UiRect whole{0, 0, image_size.cx, image_size.cy};
  if (whole.IsEmpty() || dest.IsEmpty())
    return grid;
  UiRect source = source_in.IsEmpty() ? whole : source_in.Intersect(whole);
  if (source.IsEmpty())
    return grid;
  // Column and row edges in the source and in the destination.
  int sl, sr, st, sb, dl, dr, dt, db;
  ClampPair(corners.left, corners.right, source.GetWidth(), &sl, &sr);
  ClampPair(corners.top, corners.bottom, source.GetHeight(), &st, &sb);
  ClampPair(sl, sr, dest.GetWidth(), &dl, &dr);
  ClampPair(st, sb, dest.GetHeight(), &dt, &db);
  const int sx[4] = {source.left, source.left + sl, source.right - sr, source.right};
  const int sy[4] = {source.top, source.top + st, source.bottom - sb, source.bottom};
  const int dx[4] = {dest.left, dest.left + dl, dest.right - dr, dest.right};
  const int dy[4] = {dest.top, dest.top + dt, dest.bottom - db, dest.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      NineGridCell cell{{sx[col], sy[row], sx[col + 1], sy[row + 1]},
                        {dx[col], dy[row], dx[col + 1], dy[row + 1]}};
      if (!cell.source.IsEmpty() && !cell.dest.IsEmpty())
        grid.cells[grid.count++] = cell;
    }
  }
  return grid;
}

}  // namespace DuiLib
