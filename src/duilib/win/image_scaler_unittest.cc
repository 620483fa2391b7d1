// The canvas's own scaling: pixel centres onto pixel centres, extended edges, averaged
// shrinking, and a visible part that is exactly that part of the whole picture.

#include "duilib/win/image_scaler.h"

#include <gtest/gtest.h>

#include <vector>

namespace DuiLib {
namespace {

// Builds a one-row image from the given premultiplied pixels.
Image Row(const std::vector<uint32_t>& pixels) {
  Image image(static_cast<int>(pixels.size()), 1);
  for (size_t x = 0; x < pixels.size(); ++x)
    image.SetPixel(static_cast<int>(x), 0, pixels[x]);
  return image;
}

std::vector<uint32_t> RowOf(const Image& image, int y) {
  std::vector<uint32_t> row;
  for (int x = 0; x < image.GetWidth(); ++x)
    row.push_back(image.GetPixel(x, y));
  return row;
}

TEST(ImageScalerTest, SamplesPixelCentresAndAveragesWhenShrinking) {
  struct Case {
    const char* name;
    std::vector<uint32_t> source;
    int dest_width;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"2 to 4: edges extended, inner pixels blended a quarter and three quarters",
       {0xFFFF0000, 0xFF00FF00},
       4,
       {0xFFFF0000, 0xFFBF4000, 0xFF40BF00, 0xFF00FF00}},
      {"1 to 3: one colour everywhere", {0x80400000}, 3, {0x80400000, 0x80400000, 0x80400000}},
      {"4 to 2: pairs averaged",
       {0xFF000000, 0xFFFFFFFF, 0x00000000, 0xFF0000FF},
       2,
       {0xFF808080, 0x80000080}},
      {"3 to 2: partial pixels weighted",
       {0xFFFF0000, 0xFFFF0000, 0xFF0000FF},
       2,
       {0xFFFF0000, 0xFF5500AA}},
      {"same size: unchanged", {0x11223344, 0xFFFFFFFF}, 2, {0x11223344, 0xFFFFFFFF}},
  };
  // For 2 to 4, pixel 1's centre maps to 1.5 * 0.5 - 0.5 = 0.25, so it is 3/4 red and 1/4 green:
  // 0xBF and 0x40. For 3 to 2, pixel 1 covers source 1.5 to 3: half of a red pixel and all of a
  // blue one, weighted 1/3 and 2/3, giving 0x55 red and 0xAA blue.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image source = Row(c.source);
    Image out;
    ScaleImagePart(source, {0, 0, source.GetWidth(), 1}, c.dest_width, 1, {0, 0, c.dest_width, 1},
                   &out);
    ASSERT_EQ(out.GetWidth(), c.dest_width);
    ASSERT_EQ(out.GetHeight(), 1);
    // Exact equality: the weights for each destination pixel sum to exactly one, so no rounding
    // error is allowed.
    EXPECT_EQ(RowOf(out, 0), c.expected);
  }
}

TEST(ImageScalerTest, VisiblePartIsThatPartOfTheWholePicture) {
  Image source(5, 4);
  for (int y = 0; y < 4; ++y) {
    // Each source pixel encodes its column in red (x * 50) and its row in green (y * 70), so any
    // bleed from a neighbouring pixel shows in the colour.
    for (int x = 0; x < 5; ++x)
      source.SetPixel(x, y, 0xFF000000u | (x * 50) << 16 | (y * 70) << 8);
  }
  const UiRect part{1, 1, 4, 4};  // a 3 x 3 part of the source
  Image whole;
  ScaleImagePart(source, part, 17, 11, {0, 0, 17, 11}, &whole);
  ASSERT_EQ(whole.GetWidth(), 17);
  const UiRect visible{5, 2, 12, 9};
  Image piece;
  // Scales the same part to the same size but writes only the 7 x 7 window {5,2,12,9}.
  ScaleImagePart(source, part, 17, 11, visible, &piece);
  ASSERT_EQ(piece.GetWidth(), visible.GetWidth());
  ASSERT_EQ(piece.GetHeight(), visible.GetHeight());
  for (int y = 0; y < piece.GetHeight(); ++y) {
    for (int x = 0; x < piece.GetWidth(); ++x)
      ASSERT_EQ(piece.GetPixel(x, y), whole.GetPixel(visible.left + x, visible.top + y));
  }
  // The part's neighbours never bleed in: the source column left of it has red 0, the part's
  // own first column red 50.
  for (int y = 0; y < whole.GetHeight(); ++y)
    EXPECT_EQ((whole.GetPixel(0, y) >> 16) & 0xFF, 50u);
}

TEST(ImageScalerTest, RefusesWhatCannotBeScaled) {
  Image source(4, 4);
  struct Case {
    const char* name;
    UiRect source_part;
    int width, height;
    UiRect visible;
  } cases[] = {
      {"source outside the image", {2, 2, 6, 6}, 4, 4, {0, 0, 4, 4}},
      {"empty source", {1, 1, 1, 3}, 4, 4, {0, 0, 4, 4}},
      {"no destination", {0, 0, 4, 4}, 0, 4, {0, 0, 4, 4}},
      {"visible part outside the destination", {0, 0, 4, 4}, 4, 4, {4, 0, 8, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty, so the expectation below shows the call cleared it.
    Image out(2, 2);
    ScaleImagePart(source, c.source_part, c.width, c.height, c.visible, &out);
    // The last case's visible rectangle only touches the destination's right edge, so its
    // intersection with the destination is empty.
    EXPECT_TRUE(out.IsEmpty());
  }
}

}  // namespace
}  // namespace DuiLib
