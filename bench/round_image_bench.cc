// Time per paint of the round image control with the skins' 64x64 logo into a 64x64 control:
// in colour from the skin (what the programs paint), and greyed from a plain path. Every paint
// decodes the file again, so the time of the decode alone is printed beside it, with its share.
// The canvas is the framework's own over an image (Cairo on Linux, GDI+ on Windows).
//
//   round_image_bench [logo.png] [paints per batch]
//
// Without a path the logo the build puts beside the programs (bin/skin/image/logo.png) is used.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/strings.h"
#include "duilib/canvas.h"
#include "duilib/ui_manager.h"
#include "uiext/round_image.h"

namespace {

using halvex::kPathSeparator;

constexpr int kSide = 64;
constexpr int kBatches = 7;

// The median time of one call of |work| over |batches| batches of |iterations|, in ms.
double MedianMs(const std::function<void()>& work, int iterations) {
  std::vector<double> per_call;
  for (int batch = 0; batch < kBatches; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
      work();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    per_call.push_back(elapsed.count() / iterations);
  }
  std::sort(per_call.begin(), per_call.end());
  return per_call[per_call.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::u16string image_folder = halvex::GetModuleFolder() + kPathSeparator + u".." +
                                      kPathSeparator + u"bin" + kPathSeparator + u"skin" +
                                      kPathSeparator + u"image";
  const std::u16string logo =
      argc > 1 ? halvex::Utf8ToWide(argv[1]) : image_folder + kPathSeparator + u"logo.png";
  const int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  if (!halvex::FileExists(logo)) {
    std::fprintf(stderr, "round_image_bench: %s is missing\n", halvex::WideToUtf8(logo).c_str());
    return 1;
  }
  DuiLib::Image decoded;
  if (!DuiLib::LoadPngImage(logo, &decoded) || decoded.GetWidth() != kSide ||
      decoded.GetHeight() != kSide) {
    std::fprintf(stderr, "round_image_bench: the logo is not a %dx%d picture\n", kSide, kSide);
    return 1;
  }
  DuiLib::CPaintManagerUI::SetResourcePath(halvex::GetFolderPart(logo).c_str());

  DuiLib::Image target(kSide, kSide);
  std::unique_ptr<DuiLib::Canvas> canvas = DuiLib::CreateImageCanvas(&target);
  if (canvas == nullptr) {
    std::fputs("round_image_bench: no canvas\n", stderr);
    return 1;
  }
  const DuiLib::UiRect rect{0, 0, kSide, kSide};

  DuiLib::CRoundImageUI from_skin;
  from_skin.SetImage(halvex::GetFileNamePart(logo).c_str(), true);
  from_skin.SetPos(rect);
  DuiLib::CRoundImageUI grey;
  grey.SetImage(logo.c_str(), false);
  grey.SetGray(true);
  grey.SetPos(rect);

  uint32_t checksum = 0;
  const double decode_ms = MedianMs(
      [&] {
        DuiLib::Image picture;
        DuiLib::LoadPngImage(logo, &picture);
        checksum += picture.GetPixel(kSide / 2, kSide / 2);
      },
      iterations);
  const double paint_ms = MedianMs([&] { from_skin.DoPaint(canvas.get(), rect); }, iterations);
  const double grey_ms = MedianMs([&] { grey.DoPaint(canvas.get(), rect); }, iterations);
  canvas.reset();
  // Keeps the work from being optimised away.
  if ((checksum ^ target.GetPixel(kSide / 2, kSide / 2)) == 1)
    std::printf(" ");

  std::printf("round image paint, %dx%d logo into a %dx%d control, median of %d batches of %d\n",
              kSide, kSide, kSide, kSide, kBatches, iterations);
  std::printf("  paint, colour (skin)   %8.3f ms per paint\n", paint_ms);
  std::printf("  paint, grey            %8.3f ms per paint\n", grey_ms);
  std::printf("  decode of the file     %8.3f ms (%.0f%% of a colour paint)\n", decode_ms,
              100.0 * decode_ms / paint_ms);
  return 0;
}
