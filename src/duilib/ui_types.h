#pragma once

// Small value types shared by the framework's controls, canvases and window backends.
// Coordinates are device pixels; rectangles are half-open: [left, right) x [top, bottom).

#include <algorithm>
#include <cstdint>

namespace DuiLib {

struct UiPoint {
  int x = 0;
  int y = 0;
};

struct UiSize {
  int cx = 0;
  int cy = 0;
};

struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int GetWidth() const { return right - left; }
  int GetHeight() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(UiPoint p) const {
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
  }
  // The common part; empty (all zero) when the two do not meet.
  UiRect Intersect(const UiRect& other) const {
    UiRect r{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
             std::min(bottom, other.bottom)};
    return r.IsEmpty() ? UiRect{} : r;
  }
  // The smallest rectangle holding both; an empty one does not count.
  UiRect Union(const UiRect& other) const {
    if (IsEmpty())
      return other;
    if (other.IsEmpty())
      return *this;
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
  }
  UiRect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  bool operator==(const UiRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const UiRect& o) const { return !(*this == o); }
};

// Where layout places controls: every coordinate within +-kMaxCoordinate, so the width or
// height of any rectangle, and a skin number added to a coordinate, still fit in an int.
inline constexpr int kMaxCoordinate = 1 << 28;

inline int ClampCoordinate(int64_t value) {
  return static_cast<int>(
      std::max<int64_t>(-kMaxCoordinate, std::min<int64_t>(kMaxCoordinate, value)));
}

// A rectangle from coordinates computed in 64 bits, each clamped into the layout's range.
inline UiRect ClampedRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return {ClampCoordinate(left), ClampCoordinate(top), ClampCoordinate(right),
          ClampCoordinate(bottom)};
}

// A colour as skins write it: 0xAARRGGBB, straight (not premultiplied) alpha.
using UiColor = uint32_t;

}  // namespace DuiLib
