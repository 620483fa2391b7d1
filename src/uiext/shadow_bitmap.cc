#include "uiext/shadow_bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace halvex {

namespace {

// Windows report sizes in 16-bit words; anything larger is not a window's outline.
constexpr int kMaxSide = 0xFFFF;

// A half-open column range; start >= end means the row has nothing.
struct Span {
  int start;
  int end;
  bool IsEmpty() const { return start >= end; }
};

uint32_t PremultipliedPixel(int alpha, uint32_t color) {
  const uint32_t a = static_cast<uint32_t>(alpha) & 0xFF;
  const uint32_t red = color & 0xFF;
  const uint32_t green = (color >> 8) & 0xFF;
  const uint32_t blue = (color >> 16) & 0xFF;
  return a << 24 | (red * a / 255) << 16 | (green * a / 255) << 8 | (blue * a / 255);
}

// The picture being built, with every write clipped to it: the row tables may reach outside the
// image (negative sizes move span starts below 0), the pixels never do.
class Canvas {
 public:
  Canvas(int width, int height)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, 0) {}

  void Fill(int row, int from, int to, uint32_t value) {
    if (row < 0 || row >= height_)
      return;
    from = std::max(from, 0);
    to = std::min(to, width_);
    if (from >= to)
      return;
    uint32_t* line = &pixels_[static_cast<size_t>(row) * width_];
    std::fill(line + from, line + to, value);
  }

  // Lays the (2k+1)² kernel centred on (row, column), keeping the larger value per pixel.
  void Stamp(int row, int column, int k, const std::vector<uint32_t>& kernel) {
    const int side = 2 * k + 1;
    const int dy_first = std::max(-k, -row);
    const int dy_last = std::min(k, height_ - 1 - row);
    const int dx_first = std::max(-k, -column);
    const int dx_last = std::min(k, width_ - 1 - column);
    for (int dy = dy_first; dy <= dy_last; ++dy) {
      uint32_t* line = pixels_.data() + static_cast<size_t>(row + dy) * width_;
      const uint32_t* cells = kernel.data() + static_cast<size_t>(dy + k) * side;
      for (int dx = dx_first; dx <= dx_last; ++dx) {
        uint32_t& pixel = line[column + dx];
        pixel = std::max(pixel, cells[dx + k]);
      }
    }
  }

  std::vector<uint32_t> Take() { return std::move(pixels_); }

 private:
  int width_;
  int height_;
  std::vector<uint32_t> pixels_;
};

}  // namespace

std::vector<uint32_t> BuildShadowBitmap(int width,
                                        int height,
                                        const std::vector<std::pair<int, int>>& row_spans,
                                        const ShadowParams& params) {
  const int s = params.size;
  const int sharpness = params.sharpness;
  const int darkness = params.darkness;
  const int x_offset = params.x_offset;
  const int y_offset = params.y_offset;
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
    return {};
  const int shadow_width = width + 2 * s;
  const int shadow_height = height + 2 * s;
  if (shadow_width <= 0 || shadow_height <= 0)
    return {};

  // Row spans of the parent placed in shadow coordinates (|outline|), with empty rows above and
  // below so that every row has two neighbours, and as the parent has them (|parent|). The empty
  // span starts right of and ends left of any real one, so a neighbour that is empty never
  // narrows a run in the border pass below.
  const Span empty{width, 0};
  const int rows = std::max(height, shadow_height);
  std::vector<Span> outline(rows + 2, empty);
  std::vector<Span> parent(height, empty);
  const int first_row = std::max(s, 0) + 1;
  for (int y = 0; y < height && y < static_cast<int>(row_spans.size()); ++y) {
    // Only the outermost pixels of a row count: the shape is taken as one piece without holes.
    const int first = std::max(row_spans[y].first, 0);
    const int last = std::min(row_spans[y].second, width);
    if (first >= last)
      continue;
    outline[first_row + y] = Span{first + s, last + s};
    parent[y] = Span{first, last};
  }

  // Shrink the outline by one pixel on every side per pass until the blurred edge, which grows
  // it back by the sharpness, ends |size| pixels outside the parent.
  std::vector<Span> eroded(rows + 2, empty);
  for (int pass = 0; pass < sharpness - s; ++pass) {
    for (int j = 1; j <= rows; ++j) {
      eroded[j].start =
          std::max({outline[j - 1].start, outline[j].start, outline[j + 1].start}) + 1;
      eroded[j].end = std::min({outline[j - 1].end, outline[j].end, outline[j + 1].end}) - 1;
    }
    outline.swap(eroded);
  }
  // Image row i lies over outline row i + skip + 1 (rows -1 and shadow_height included).
  const int skip = s < 0 ? -s : 0;
  auto row_span = [&](int i) -> const Span& { return outline[i + skip + 1]; };

  // A round kernel: full darkness inside |core_radius|, fading linearly to the edge over
  // sharpness + 1 pixels.
  const int k = std::max(s, sharpness);
  const int core_radius = s > sharpness ? s - sharpness : 0;
  const int side = 2 * k + 1;
  std::vector<uint32_t> kernel(static_cast<size_t>(side) * side);
  for (int dy = -k; dy <= k; ++dy) {
    for (int dx = -k; dx <= k; ++dx) {
      const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      int alpha = 0;
      if (d < core_radius)
        alpha = darkness;
      else if (d <= k)
        alpha = static_cast<int>((1.0 - (d - core_radius) / (sharpness + 1)) * darkness);
      kernel[static_cast<size_t>(dy + k) * side + dx + k] = PremultipliedPixel(alpha, params.color);
    }
  }

  Canvas canvas(shadow_width, shadow_height);

  // The blurred border: stamp the kernel along each row's left and right runs, i.e. the pixels
  // of the row that are not covered by both neighbours. The interior is filled below.
  for (int i = k; i < shadow_height - k; ++i) {
    const Span& here = row_span(i);
    if (here.IsEmpty())
      continue;
    const Span& above = row_span(i - 1);
    const Span& below = row_span(i + 1);
    int x = here.start;
    const int left_end = std::min(std::max(above.start, below.start) + 1, here.end);
    for (; x < left_end; ++x)
      canvas.Stamp(i, x, k, kernel);
    x = std::max(x, std::min(above.end, below.end) - 1);
    for (; x < here.end; ++x)
      canvas.Stamp(i, x, k, kernel);
  }

  // The solid core, with the parent's own place cut out so that it shows through the shadow
  // window lying above it.
  const uint32_t core = PremultipliedPixel(darkness, params.color);
  const int core_first = std::max(std::min(k, std::max(s - y_offset, 0)), 0);
  const int core_last = std::min(
      std::max(shadow_height - k, std::min(height + s - y_offset, height + 2 * s)), shadow_height);
  const int shift = s - x_offset;
  for (int i = core_first; i < core_last; ++i) {
    const Span& here = row_span(i);
    const int r = i - s + y_offset;
    if (r < 0 || r >= height) {
      canvas.Fill(i, here.start, here.end, core);
      continue;
    }
    const Span& over = parent[r];
    canvas.Fill(i, here.start, std::min(over.start + shift, here.end), core);
    canvas.Fill(i, over.start + shift, over.end + shift, 0);
    canvas.Fill(i, std::max(over.end + shift, here.start), here.end, core);
  }
  return canvas.Take();
}

}  // namespace halvex
