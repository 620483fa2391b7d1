// Time per rebuild of the drop shadow's picture for a 480×320 window with the programs' shadow
// (size 4, offsets 0, darkness 70, sharpness 5): once with a rectangular outline and once with
// rounded corners, as a skin's round corners give. The goal is under 2 ms per rebuild; the
// output states the figure and its share of that goal.
//
//   shadow_bench [iterations per batch]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "uiext/shadow_bitmap.h"

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 320;
constexpr double kGoalMs = 2.0;
constexpr int kBatches = 7;

std::vector<std::pair<int, int>> RoundedRectangle(int width, int height, int radius) {
  std::vector<std::pair<int, int>> spans;
  for (int y = 0; y < height; ++y) {
    const int from_edge = std::min(y, height - 1 - y);
    int inset = 0;
    if (from_edge < radius) {
      const double dy = radius - from_edge - 0.5;
      inset = static_cast<int>(std::lround(radius - std::sqrt(radius * radius - dy * dy)));
    }
    spans.push_back({inset, width - inset});
  }
  return spans;
}

// The median time of one rebuild over |batches| batches of |iterations|, in milliseconds.
double MedianRebuildMs(const std::vector<std::pair<int, int>>& spans,
                       const halvex::ShadowParams& params,
                       int iterations) {
  std::vector<double> per_rebuild;
  size_t checksum = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
      checksum += halvex::BuildShadowBitmap(kWidth, kHeight, spans, params)[i % 8];
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    per_rebuild.push_back(elapsed.count() / iterations);
  }
  // Keeps the pictures from being optimised away.
  if (checksum == 1)
    std::printf(" ");
  std::sort(per_rebuild.begin(), per_rebuild.end());
  return per_rebuild[per_rebuild.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  halvex::ShadowParams params;
  params.size = 4;
  params.x_offset = 0;
  params.y_offset = 0;

  struct Outline {
    const char* name;
    std::vector<std::pair<int, int>> spans;
  } outlines[] = {
      {"rectangle", std::vector<std::pair<int, int>>(kHeight, {0, kWidth})},
      {"round corners r=8", RoundedRectangle(kWidth, kHeight, 8)},
  };
  std::printf("shadow picture rebuild, %dx%d window, size 4, median of %d batches of %d\n", kWidth,
              kHeight, kBatches, iterations);
  for (const Outline& outline : outlines) {
    const double ms = MedianRebuildMs(outline.spans, params, iterations);
    std::printf("  %-18s %8.3f ms per rebuild  (%.2f of the %.0f ms goal)\n", outline.name, ms,
                ms / kGoalMs, kGoalMs);
  }
  return 0;
}
