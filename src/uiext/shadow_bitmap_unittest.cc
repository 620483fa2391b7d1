#include "uiext/shadow_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

namespace halvex {
namespace {

using Spans = std::vector<std::pair<int, int>>;

Spans Rectangle(int width, int height) {
  return Spans(height, {0, width});
}

ShadowParams Params(int size, int x_offset, int y_offset) {
  ShadowParams params;
  params.size = static_cast<int8_t>(size);
  params.x_offset = static_cast<int8_t>(x_offset);
  params.y_offset = static_cast<int8_t>(y_offset);
  return params;
}

// A picture with its sides, so that tests can address pixels by row and column.
struct Picture {
  Picture(int width, int height, const Spans& spans, const ShadowParams& params)
      : params(params),
        width(width + 2 * params.size),
        height(height + 2 * params.size),
        pixels(BuildShadowBitmap(width, height, spans, params)) {}

  uint32_t At(int row, int column) const { return pixels[row * width + column]; }
  int Alpha(int row, int column) const { return static_cast<int>(At(row, column) >> 24); }
  std::vector<int> RowAlphas(int row) const {
    std::vector<int> alphas;
    for (int x = 0; x < width; ++x)
      alphas.push_back(Alpha(row, x));
    return alphas;
  }
  std::vector<int> ColumnAlphas(int column) const {
    std::vector<int> alphas;
    for (int y = 0; y < height; ++y)
      alphas.push_back(Alpha(y, column));
    return alphas;
  }

  ShadowParams params;
  int width;
  int height;
  std::vector<uint32_t> pixels;
};

// Expected alphas along a line, put together from pieces.
std::vector<int> Line(std::initializer_list<std::vector<int>> pieces) {
  std::vector<int> alphas;
  for (const std::vector<int>& piece : pieces)
    alphas.insert(alphas.end(), piece.begin(), piece.end());
  return alphas;
}
std::vector<int> Same(int count, int alpha) {
  return std::vector<int>(count, alpha);
}

TEST(ShadowBitmapTest, LinesThroughTheMiddleOfARectangularParent) {
  // A 40×30 parent with the default darkness 70 and sharpness 5.
  struct Case {
    const char* name;
    ShadowParams params;
    bool column;  // a column rather than a row
    int index;
    std::vector<int> alphas;
  } cases[] = {
      // What the programs use: 4 pixels around the parent, nothing over it.
      {"size 4, row", Params(4, 0, 0), false, 19,
       Line({{11, 23, 35, 46}, Same(40, 0), {46, 35, 23, 11}})},
      {"size 4, column", Params(4, 0, 0), true, 24,
       Line({{11, 23, 35, 46}, Same(30, 0), {46, 35, 23, 11}})},
      // The class defaults: as large as the parent, 5 pixels right of and below it.
      {"defaults, row", ShadowParams(), false, 15, Line({Same(35, 0), {58, 46, 35, 23, 11}})},
      {"defaults, column", ShadowParams(), true, 20, Line({Same(25, 0), {58, 46, 35, 23, 11}})},
      // Wider than the blurred edge: a band of full darkness next to the parent.
      {"size 8, row", Params(8, 0, 0), false, 23,
       Line({{11, 23, 35, 46, 58, 70, 70, 70}, Same(40, 0), {70, 70, 70, 58, 46, 35, 23, 11}})},
      // Offsets larger than the blurred edge uncover the solid core beside the parent...
      {"x offset 20, row", Params(0, 20, 0), false, 15,
       Line({Same(20, 0), Same(15, 70), {58, 46, 35, 23, 11}})},
      // ...and below it, where no parent row lies over the shadow.
      {"y offset 20, column", Params(0, 0, 20), true, 20,
       Line({Same(10, 0), Same(15, 70), {58, 46, 35, 23, 11}})},
      // A shadow smaller than the parent shows only where an offset pushes it out.
      {"size -2, x offset 10, row", Params(-2, 10, 0), false, 12,
       Line({Same(28, 0), Same(3, 70), {58, 46, 35, 23, 11}})},
      {"size -2, centred, row", Params(-2, 0, 0), false, 12, Same(36, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(40, 30, Rectangle(40, 30), c.params);
    ASSERT_EQ(picture.pixels.size(), static_cast<size_t>(picture.width) * picture.height);
    EXPECT_EQ(c.column ? picture.ColumnAlphas(c.index) : picture.RowAlphas(c.index), c.alphas);
  }
}

TEST(ShadowBitmapTest, SizeFourFramesTheParentEvenlyWithRoundCorners) {
  const int kWidth = 40, kHeight = 30;
  Picture picture(kWidth, kHeight, Rectangle(kWidth, kHeight), Params(4, 0, 0));
  ASSERT_EQ(picture.width, kWidth + 8);
  ASSERT_EQ(picture.height, kHeight + 8);

  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      SCOPED_TRACE("row " + std::to_string(y) + ", column " + std::to_string(x));
      const uint32_t pixel = picture.At(y, x);
      // Black: colour channels stay 0 whatever the alpha.
      EXPECT_EQ(pixel & 0xFFFFFF, 0u);
      // Centred: the picture is its own mirror image both ways.
      EXPECT_EQ(pixel, picture.At(y, picture.width - 1 - x));
      EXPECT_EQ(pixel, picture.At(picture.height - 1 - y, x));
      const bool under_parent = y >= 4 && y < kHeight + 4 && x >= 4 && x < kWidth + 4;
      if (under_parent) {
        EXPECT_EQ(pixel, 0u);
      }
    }
  }
  // Along every straight edge, not only through the middle.
  for (int y = 9; y < kHeight - 1; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    EXPECT_EQ(picture.Alpha(y, 0), 11);
    EXPECT_EQ(picture.Alpha(y, 1), 23);
    EXPECT_EQ(picture.Alpha(y, 2), 35);
    EXPECT_EQ(picture.Alpha(y, 3), 46);
  }
  for (int x = 9; x < kWidth - 1; ++x) {
    SCOPED_TRACE("column " + std::to_string(x));
    EXPECT_EQ(picture.Alpha(0, x), 11);
    EXPECT_EQ(picture.Alpha(3, x), 46);
  }
  EXPECT_EQ(picture.Alpha(3, 3), 37);  // diagonally outside the parent's corner
  EXPECT_EQ(picture.Alpha(0, 0), 0);   // the outermost corner
}

TEST(ShadowBitmapTest, StepsOfAnOutlineAreShadedAlongTheirWholeTopFace) {
  // A staircase: each row reaches 12 pixels further right than the one above it. Stamping only
  // the pixel at each row's end would leave the steps' top faces nearly bare.
  const int kWidth = 200, kHeight = 10;
  Spans spans;
  auto end = [](int y) { return 20 + 12 * y; };
  for (int y = 0; y < kHeight; ++y)
    spans.push_back({0, end(y)});
  Picture picture(kWidth, kHeight, spans, Params(4, 0, 0));
  for (int y = 1; y < kHeight - 2; ++y) {
    for (int x = end(y - 1) + 2; x <= end(y) - 3; ++x) {
      SCOPED_TRACE("row " + std::to_string(y) + ", column " + std::to_string(x));
      // One pixel above the face, in picture coordinates shifted by the size.
      EXPECT_EQ(picture.Alpha(y - 1 + 4, x + 4), 46);
      EXPECT_EQ(picture.Alpha(y + 4, x + 4), 0);  // the parent's own pixel
    }
  }
}

TEST(ShadowBitmapTest, ParentWithoutRegionGivesAFullyTransparentPicture) {
  struct Case {
    const char* name;
    Spans spans;
  } cases[] = {
      {"no rows", {}},
      {"only empty rows", Spans(30, {40, 0})},
      {"start equals end", Spans(30, {7, 7})},
      {"outside the parent", Spans(30, {50, 60})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ShadowParams& params : {Params(4, 0, 0), ShadowParams(), Params(12, 3, -3)}) {
      Picture picture(40, 30, c.spans, params);
      ASSERT_EQ(picture.pixels.size(), static_cast<size_t>(picture.width) * picture.height);
      EXPECT_EQ(picture.pixels, std::vector<uint32_t>(picture.pixels.size(), 0));
    }
  }
}

TEST(ShadowBitmapTest, ColourChannelsArePremultipliedByAlpha) {
  struct Case {
    uint32_t color;    // 0x00BBGGRR
    uint32_t at_46;    // the pixel next to the parent's edge (alpha 46)
    uint32_t at_11;    // the outermost pixel (alpha 11)
    uint32_t at_core;  // alpha 70 in a band wider than the blurred edge
  } cases[] = {
      // Red is the low byte of the colour and lands in bits 16-23 of the pixel.
      {0x00FF8040, 0x2E0B172E, 0x0B02050B, 0x46112346},
      {0x00FFFFFF, 0x2E2E2E2E, 0x0B0B0B0B, 0x46464646},
      {0x000000FF, 0x2E2E0000, 0x0B0B0000, 0x46460000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    ShadowParams params = Params(4, 0, 0);
    params.color = c.color;
    Picture picture(40, 30, Rectangle(40, 30), params);
    EXPECT_EQ(picture.At(19, 3), c.at_46);
    EXPECT_EQ(picture.At(19, 0), c.at_11);
    params.size = 8;
    Picture wide(40, 30, Rectangle(40, 30), params);
    EXPECT_EQ(wide.At(23, 7), c.at_core);
  }
}

TEST(ShadowBitmapTest, SpansReachingOutsideTheParentAreClippedToIt) {
  Picture clipped(40, 30, Spans(30, {-9, 55}), Params(4, 0, 0));
  Picture exact(40, 30, Rectangle(40, 30), Params(4, 0, 0));
  EXPECT_EQ(clipped.pixels, exact.pixels);
}

// Sizes below 0 move span starts below 0 and shrink the picture under the blurred edge; large
// offsets move the parent's cut-out off the picture. No write may leave the picture (the
// sanitizer build checks each one), and the picture keeps its stated size.
TEST(ShadowBitmapTest, AnySizeSharpnessAndOffsetStaysInsideThePicture) {
  struct Shape {
    const char* name;
    int width, height;
    Spans spans;
  };
  Spans diamond;
  for (int y = 0; y < 21; ++y) {
    const int half = y < 11 ? y : 20 - y;
    diamond.push_back({10 - half, 11 + half});
  }
  const Shape shapes[] = {
      {"rectangle", 40, 30, Rectangle(40, 30)},
      {"diamond", 21, 21, diamond},
      {"one pixel", 1, 1, Rectangle(1, 1)},
      {"thin line", 50, 2, Rectangle(50, 2)},
      {"no size", 0, 0, {}},
      {"spans outside", 12, 9, Spans(9, {-30, 40})},
  };
  const int sizes[] = {-128, -21, -20, -11, -6, -5, -3, -1, 0, 1, 5, 6, 11, 40};
  const int sharpnesses[] = {0, 1, 5, 13};
  const int offsets[] = {-128, -9, 0, 5, 127};
  for (const Shape& shape : shapes) {
    for (int size : sizes) {
      for (int sharpness : sharpnesses) {
        for (int offset : offsets) {
          SCOPED_TRACE(std::string(shape.name) + " size " + std::to_string(size) + " sharpness " +
                       std::to_string(sharpness) + " offset " + std::to_string(offset));
          ShadowParams params = Params(size, offset, -offset / 2);
          params.sharpness = static_cast<uint8_t>(sharpness);
          params.color = 0x00FFFFFF;
          const std::vector<uint32_t> pixels =
              BuildShadowBitmap(shape.width, shape.height, shape.spans, params);
          const int width = shape.width + 2 * size;
          const int height = shape.height + 2 * size;
          if (width <= 0 || height <= 0) {
            EXPECT_TRUE(pixels.empty());
            continue;
          }
          ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height);
          uint32_t darkest = 0;
          for (uint32_t pixel : pixels)
            darkest = std::max(darkest, pixel >> 24);
          EXPECT_LE(darkest, params.darkness);
        }
      }
    }
  }
}

}  // namespace
}  // namespace halvex
