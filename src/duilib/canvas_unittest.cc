#include "duilib/canvas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace DuiLib {
namespace {

std::string Describe(const UiRect& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "}";
}

std::string Describe(const NineGridCell& cell) {
  return Describe(cell.source) + "->" + Describe(cell.dest);
}

// The 9-grid geometry both canvases draw from: which part of the image lands where.
TEST(NineGridTest, CutsTheImageIntoTheCellsThatHoldPixels) {
  struct Case {
    const char* name;
    UiSize image;
    UiRect dest;
    UiRect source;
    UiRect corners;
    std::vector<NineGridCell> cells;  // in rows from the top-left
  };
  const Case kCases[] = {
      {"no insets: the whole image scaled into the destination",
       {30, 20},
       {5, 5, 105, 45},
       {},
       {},
       {{{0, 0, 30, 20}, {5, 5, 105, 45}}}},
      {"insets: corners keep their size, edges stretch along one axis, the middle along both",
       {30, 30},
       {0, 0, 100, 50},
       {},
       {10, 10, 10, 10},
       {{{0, 0, 10, 10}, {0, 0, 10, 10}},
        {{10, 0, 20, 10}, {10, 0, 90, 10}},
        {{20, 0, 30, 10}, {90, 0, 100, 10}},
        {{0, 10, 10, 20}, {0, 10, 10, 40}},
        {{10, 10, 20, 20}, {10, 10, 90, 40}},
        {{20, 10, 30, 20}, {90, 10, 100, 40}},
        {{0, 20, 10, 30}, {0, 40, 10, 50}},
        {{10, 20, 20, 30}, {10, 40, 90, 50}},
        {{20, 20, 30, 30}, {90, 40, 100, 50}}}},
      {"uneven insets",
       {20, 10},
       {0, 0, 40, 10},
       {},
       {2, 0, 6, 0},
       {{{0, 0, 2, 10}, {0, 0, 2, 10}},
        {{2, 0, 14, 10}, {2, 0, 34, 10}},
        {{14, 0, 20, 10}, {34, 0, 40, 10}}}},
      {"corners larger than the destination are shrunk in proportion; the middle goes",
       {40, 40},
       {10, 10, 30, 20},
       {},
       {15, 15, 15, 15},
       {{{0, 0, 15, 15}, {10, 10, 20, 15}},
        {{25, 0, 40, 15}, {20, 10, 30, 15}},
        {{0, 25, 15, 40}, {10, 15, 20, 20}},
        {{25, 25, 40, 40}, {20, 15, 30, 20}}}},
      {"unequal insets larger than the destination share it by their sizes",
       {16, 4},
       {0, 0, 4, 4},
       {},
       {6, 0, 2, 0},
       {{{0, 0, 6, 4}, {0, 0, 3, 4}}, {{14, 0, 16, 4}, {3, 0, 4, 4}}}},
      {"insets larger than the image are shrunk to it first: no middle to stretch",
       {10, 10},
       {0, 0, 40, 40},
       {},
       {8, 8, 8, 8},
       {{{0, 0, 5, 5}, {0, 0, 5, 5}},
        {{5, 0, 10, 5}, {35, 0, 40, 5}},
        {{0, 5, 5, 10}, {0, 35, 5, 40}},
        {{5, 5, 10, 10}, {35, 35, 40, 40}}}},
      {"negative insets count as none",
       {10, 10},
       {0, 0, 20, 20},
       {},
       {-3, -3, -3, -3},
       {{{0, 0, 10, 10}, {0, 0, 20, 20}}}},
      {"one inset alone: two cells",
       {10, 10},
       {0, 0, 20, 10},
       {},
       {4, 0, 0, 0},
       {{{0, 0, 4, 10}, {0, 0, 4, 10}}, {{4, 0, 10, 10}, {4, 0, 20, 10}}}},
      {"a source part: insets count from its edges",
       {30, 10},
       {0, 0, 20, 10},
       {10, 0, 20, 10},
       {2, 0, 2, 0},
       {{{10, 0, 12, 10}, {0, 0, 2, 10}},
        {{12, 0, 18, 10}, {2, 0, 18, 10}},
        {{18, 0, 20, 10}, {18, 0, 20, 10}}}},
      {"a source reaching out of the image is cut to it",
       {10, 10},
       {0, 0, 10, 10},
       {5, -5, 20, 5},
       {},
       {{{5, 0, 10, 5}, {0, 0, 10, 10}}}},
      {"a source outside the image: nothing", {10, 10}, {0, 0, 10, 10}, {20, 20, 30, 30}, {}, {}},
      {"an empty destination: nothing", {10, 10}, {5, 5, 5, 20}, {}, {2, 2, 2, 2}, {}},
      {"an empty image: nothing", {0, 10}, {0, 0, 10, 10}, {}, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NineGrid grid = LayoutNineGrid(c.image, c.dest, c.source, c.corners);
    std::vector<std::string> got;
    for (const NineGridCell& cell : grid)
      got.push_back(Describe(cell));
    std::vector<std::string> expected;
    for (const NineGridCell& cell : c.cells)
      expected.push_back(Describe(cell));
    EXPECT_EQ(got, expected);
  }
}

// However the insets fall, the cells never overlap and, when no cell is left out for lack of
// source pixels, cover the destination exactly: no pixel painted twice or left unpainted.
TEST(NineGridTest, CellsTileTheDestination) {
  const UiRect dest{3, 7, 3 + 37, 7 + 23};
  for (int inset = 0; inset <= 30; ++inset) {
    SCOPED_TRACE(inset);
    NineGrid grid = LayoutNineGrid({25, 25}, dest, {}, {inset, inset / 2, inset / 3, inset});
    std::vector<int> painted(static_cast<size_t>(dest.GetWidth() * dest.GetHeight()), 0);
    for (const NineGridCell& cell : grid) {
      EXPECT_EQ(cell.dest.Intersect(dest), cell.dest) << Describe(cell);
      for (int y = cell.dest.top; y < cell.dest.bottom; ++y) {
        for (int x = cell.dest.left; x < cell.dest.right; ++x)
          ++painted[(y - dest.top) * dest.GetWidth() + (x - dest.left)];
      }
    }
    int twice = 0;
    int never = 0;
    for (int count : painted) {
      twice += count > 1;
      never += count == 0;
    }
    EXPECT_EQ(twice, 0);
    // Insets up to the image's size leave a source pixel in every row and column of cells.
    if (inset + inset / 3 < 25 && inset / 2 + inset < 25) {
      EXPECT_EQ(never, 0);
    }
  }
}

}  // namespace
}  // namespace DuiLib
