#include "duilib/win/image_scaler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace DuiLib {

namespace {

// Weights are fixed-point with this many fraction bits; each destination pixel's weights add
// up to exactly 1 << kWeightBits, so a flat colour stays exactly that colour.
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

struct Tap {
  int index;  // source pixel, relative to the source part
  int weight;
};

// For each destination pixel in [first, first + count): the source pixels it is made of.
struct AxisTaps {
  std::vector<int> start;  // into taps, count + 1 entries
  std::vector<Tap> taps;
};

AxisTaps ComputeTaps(int source_size, int dest_size, int first, int count) {
  AxisTaps axis;
  axis.start.reserve(count + 1);
  const double ratio = static_cast<double>(source_size) / dest_size;
  for (int d = first; d < first + count; ++d) {
    axis.start.push_back(static_cast<int>(axis.taps.size()));
    size_t begin = axis.taps.size();
    if (ratio <= 1.0) {
      // Enlarging: bilinear between the two source pixels whose centres surround ours.
      double centre = (d + 0.5) * ratio - 0.5;
      double floor_centre = std::floor(centre);
      int i0 = static_cast<int>(floor_centre);
      double fraction = centre - floor_centre;
      int w1 = static_cast<int>(std::lround(fraction * kWeightOne));
      axis.taps.push_back({std::clamp(i0, 0, source_size - 1), kWeightOne - w1});
      if (w1 > 0)
        axis.taps.push_back({std::clamp(i0 + 1, 0, source_size - 1), w1});
    } else {
      // Shrinking: the average of what the destination pixel covers, partial pixels weighted
      // by how much of them it covers.
      double from = d * ratio;
      double to = (d + 1) * ratio;
      int last = std::min(source_size - 1, static_cast<int>(std::ceil(to)) - 1);
      for (int i = static_cast<int>(std::floor(from)); i <= last; ++i) {
        double overlap = std::min(to, i + 1.0) - std::max(from, static_cast<double>(i));
        int weight = static_cast<int>(std::lround(overlap / ratio * kWeightOne));
        if (weight > 0)
          axis.taps.push_back({i, weight});
      }
      if (axis.taps.size() == begin)
        axis.taps.push_back({std::clamp(static_cast<int>(from), 0, source_size - 1), 0});
    }
    // Rounding leftovers go to the heaviest tap, so the weights add up exactly.
    int sum = 0;
    size_t heaviest = begin;
    for (size_t i = begin; i < axis.taps.size(); ++i) {
      sum += axis.taps[i].weight;
      if (axis.taps[i].weight > axis.taps[heaviest].weight)
        heaviest = i;
    }
    axis.taps[heaviest].weight += kWeightOne - sum;
  }
  axis.start.push_back(static_cast<int>(axis.taps.size()));
  return axis;
}

uint32_t Blend(const uint32_t* pixels, size_t step, const Tap* taps, int count) {
  uint32_t a = 0, r = 0, g = 0, b = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t p = pixels[static_cast<size_t>(taps[i].index) * step];
    uint32_t w = static_cast<uint32_t>(taps[i].weight);
    a += (p >> 24) * w;
    r += ((p >> 16) & 0xFF) * w;
    g += ((p >> 8) & 0xFF) * w;
    b += (p & 0xFF) * w;
  }
  constexpr uint32_t kHalf = kWeightOne / 2;
  return (((a + kHalf) >> kWeightBits) << 24) | (((r + kHalf) >> kWeightBits) << 16) |
         (((g + kHalf) >> kWeightBits) << 8) | ((b + kHalf) >> kWeightBits);
}

}  // namespace

void ScaleImagePart(const Image& image,
                    const UiRect& source,
                    int dest_width,
                    int dest_height,
                    const UiRect& visible_in,
                    Image* out) {
  *out = Image();
  UiRect whole{0, 0, image.GetWidth(), image.GetHeight()};
  if (source.IsEmpty() || source.Intersect(whole) != source || dest_width <= 0 ||
      dest_height <= 0) {
    return;
  }
  UiRect visible = visible_in.Intersect({0, 0, dest_width, dest_height});
  if (visible.IsEmpty())
    return;
  const int sw = source.GetWidth();
  const int sh = source.GetHeight();
  const int vw = visible.GetWidth();
  const int vh = visible.GetHeight();
  AxisTaps columns = ComputeTaps(sw, dest_width, visible.left, vw);
  AxisTaps rows = ComputeTaps(sh, dest_height, visible.top, vh);

  // Only the source rows some visible row reads are scaled across.
  int first_row = sh;
  int last_row = -1;
  for (const Tap& tap : rows.taps) {
    first_row = std::min(first_row, tap.index);
    last_row = std::max(last_row, tap.index);
  }
  // Pass 1: horizontally, into |across| (one row per source row in [first_row, last_row]).
  const int across_rows = last_row - first_row + 1;
  std::vector<uint32_t> across(static_cast<size_t>(vw) * across_rows);
  const uint32_t* pixels = image.GetPixels();
  const size_t stride = static_cast<size_t>(image.GetWidth());
  for (int y = 0; y < across_rows; ++y) {
    const uint32_t* row = pixels + (source.top + first_row + y) * stride + source.left;
    uint32_t* target = across.data() + static_cast<size_t>(y) * vw;
    for (int x = 0; x < vw; ++x) {
      int begin = columns.start[x];
      target[x] = Blend(row, 1, &columns.taps[begin], columns.start[x + 1] - begin);
    }
  }
  // Pass 2: vertically, into the result.
  Image result(vw, vh);
  uint32_t* result_pixels = result.GetPixels();
  std::vector<Tap> shifted;
  for (int y = 0; y < vh; ++y) {
    int begin = rows.start[y];
    int count = rows.start[y + 1] - begin;
    shifted.assign(rows.taps.begin() + begin, rows.taps.begin() + begin + count);
    for (Tap& tap : shifted)
      tap.index -= first_row;
    for (int x = 0; x < vw; ++x)
      result_pixels[static_cast<size_t>(y) * vw + x] =
          Blend(across.data() + x, static_cast<size_t>(vw), shifted.data(), count);
  }
  *out = std::move(result);
}

}  // namespace DuiLib
