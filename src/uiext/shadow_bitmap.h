#pragma once

// The drop shadow's picture, computed from the outline of the window that casts it. Pure and
// portable: the Win32 and X11 shadow windows both hand it the parent's row spans and put the
// result on the screen. Runs on any thread; holds no state between calls.

#include <cstdint>
#include <utility>
#include <vector>

namespace halvex {

struct ShadowParams {
  uint8_t darkness = 70;  // alpha of the full shadow
  uint8_t sharpness = 5;  // width of the blurred edge in pixels
  int8_t size = 0;        // how much larger than the parent the shadow is on every side
  int8_t x_offset = 5;    // shift of the shadow's centre from the parent's centre
  int8_t y_offset = 5;
  uint32_t color = 0;  // 0x00BBGGRR
};

// row_spans[y] is the parent's region on row y as a half-open [first, last + 1) column
// range, or an empty range (first >= last) when the row has no region pixel. Spans are
// clipped to [0, width); rows beyond row_spans.size() count as empty.
// Returns (width + 2*size) * (height + 2*size) premultiplied ARGB pixels, top row first, or
// nothing when either side of the picture would not be positive.
std::vector<uint32_t> BuildShadowBitmap(int width,
                                        int height,
                                        const std::vector<std::pair<int, int>>& row_spans,
                                        const ShadowParams& params);

}  // namespace halvex
