// Skin units and device pixels: the arithmetic every scaled window relies on, the choice of
// image file and the desktop's DPI setting.

#include "duilib/dpi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/strings.h"
#include "support/test_support.h"

namespace DuiLib {
namespace {

TEST(DpiTest, ScaleFollowsTheDpiAndNeverShrinksASkin) {
  struct Case {
    int dpi;
    double scale;
  } cases[] = {{96, 1.0}, {120, 1.25}, {144, 1.5}, {192, 2.0}, {288, 3.0}, {72, 1.0}, {0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_DOUBLE_EQ(ScaleForDpi(c.dpi), c.scale);
  }
}

// Every device pixel belongs to exactly the unit whose scaled span holds it, so a click lands
// on the control drawn under it, and neighbouring units' spans meet without gap or overlap.
TEST(DpiTest, PixelsMapBackToTheUnitDrawnOverThem) {
  for (double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0}) {
    SCOPED_TRACE(scale);
    for (int pixel = -20; pixel < 400; ++pixel) {
      UiPoint unit = UnscalePoint({pixel, pixel}, scale);
      UiRect span = ScaleRect({unit.x, unit.y, unit.x + 1, unit.y + 1}, scale);
      ASSERT_TRUE(span.Contains({pixel, pixel})) << pixel;
    }
    for (int unit = -10; unit < 300; ++unit)
      ASSERT_EQ(ScaleRect({unit, 0, unit + 1, 1}, scale).right,
                ScaleRect({unit + 1, 0, unit + 2, 1}, scale).left);
  }
  // At scale 1 nothing moves.
  EXPECT_EQ(ScaleRect({3, 4, 50, 60}, 1.0), (UiRect{3, 4, 50, 60}));
  EXPECT_EQ(UnscalePoint({17, 23}, 1.0).x, 17);
  // The repaint of a skin rectangle covers all of its pixels.
  for (double scale : {1.5, 2.0, 1.25}) {
    UiRect skin = UnscaleRectOut({7, 9, 31, 40}, scale);
    UiRect back = ScaleRect(skin, scale);
    EXPECT_LE(back.left, 7);
    EXPECT_LE(back.top, 9);
    EXPECT_GE(back.right, 31);
    EXPECT_GE(back.bottom, 40);
  }
}

TEST(DpiTest, HighDensityNameGoesBeforeTheExtension) {
  struct Case {
    std::u16string path;
    std::u16string expected;
  } cases[] = {
      {u"btn_normal.png", u"btn_normal@2x.png"},
      {u"/skin/image/logo.png", u"/skin/image/logo@2x.png"},
      {u"C:\\skin\\image\\logo.PNG", u"C:\\skin\\image\\logo@2x.PNG"},
      {u"/a.b/logo", u"/a.b/logo@2x"},
      {u"archive.tar.png", u"archive.tar@2x.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(halvex::WideToUtf8(c.path));
    EXPECT_EQ(HighDensityName(c.path), c.expected);
  }
}

TEST(DpiTest, DesktopDpiComesFromGdkScaleOrXftDpi) {
  struct Case {
    const char* gdk_scale;
    const char* resources;
    int dpi;
  } cases[] = {
      {nullptr, nullptr, 96},
      {nullptr, "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
      {nullptr, "Xft.dpi: 192", 192},
      {nullptr, "Xft.dpi:\t120.4\n", 120},
      {nullptr, "Xft.dpi:\tlarge\n", 96},
      {nullptr, "Xft.dpix:\t144\nMyApp.Xft.dpi:\t200\n", 96},
      {nullptr, "*background:\tgrey\n", 96},
      {"2", "Xft.dpi:\t144\n", 192},
      {"", "Xft.dpi:\t144\n", 144},
      {"1.5", "Xft.dpi:\t144\n", 144},
      {"0", nullptr, 96},
      {"-2", nullptr, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gdk_scale ? c.gdk_scale : "(none)") + " / " +
                 (c.resources ? c.resources : "(none)"));
    EXPECT_EQ(DpiFromDesktop(c.gdk_scale, c.resources), c.dpi);
  }
}

// One colour per file: which file served the picture shows in its pixels.
Image Plain(int width, int height, uint32_t argb) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      image.SetPixel(x, y, argb);
  }
  return image;
}

TEST(DpiTest, SkinImagesComeFromTheDoubleSizeFileWhereThereIsOne) {
  halvex::test::ScopedTempDir dir;
  const std::u16string both = dir.Child(u"both.png");
  const std::u16string plain_only = dir.Child(u"plain.png");
  ASSERT_TRUE(SavePngImage(Plain(20, 10, 0xFFFF0000), both));
  ASSERT_TRUE(SavePngImage(Plain(40, 20, 0xFF0000FF), HighDensityName(both)));
  ASSERT_TRUE(SavePngImage(Plain(20, 10, 0xFF00FF00), plain_only));
  struct Case {
    const std::u16string* path;
    double scale;
    int width, height;
    uint32_t colour;
  } cases[] = {
      {&both, 1.0, 20, 10, 0xFFFF0000},        // the skin's own file, untouched
      {&both, 2.0, 40, 20, 0xFF0000FF},        // the double-size file as it is
      {&both, 1.5, 30, 15, 0xFF0000FF},        // the double-size file, scaled down
      {&plain_only, 2.0, 40, 20, 0xFF00FF00},  // no double-size file: the plain one enlarged
      {&plain_only, 1.5, 30, 15, 0xFF00FF00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(halvex::WideToUtf8(*c.path) + " at " + std::to_string(c.scale));
    Image image;
    ASSERT_TRUE(LoadSkinImage(*c.path, c.scale, &image));
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    EXPECT_DOUBLE_EQ(image.GetDensity(), c.scale);
    EXPECT_EQ(image.GetPixel(c.width / 2, c.height / 2), c.colour);
  }
  Image untouched;
  EXPECT_FALSE(LoadSkinImage(dir.Child(u"missing.png"), 2.0, &untouched));
}

// A scaled canvas draws what the plain canvas draws at scale 1, at the scaled places: a fill,
// a frame whose 1-unit width becomes whole device pixels, and an image's 9-grid whose corners
// keep their size in units.
TEST(DpiTest, ScaledCanvasDrawsAtTheScaledPlaces) {
  struct Case {
    double scale;
  } cases[] = {{1.5}, {2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    Image target(ScaleValue(40, c.scale), ScaleValue(40, c.scale));
    std::unique_ptr<Canvas> plain = CreateImageCanvas(&target);
    ASSERT_NE(plain, nullptr);
    std::unique_ptr<Canvas> scaled = CreateScaledCanvas(plain.get(), c.scale);
    scaled->FillRect({10, 10, 20, 20}, 0xFFFF0000);
    UiRect fill = ScaleRect({10, 10, 20, 20}, c.scale);
    EXPECT_EQ(target.GetPixel(fill.left, fill.top), 0xFFFF0000u);
    EXPECT_EQ(target.GetPixel(fill.right - 1, fill.bottom - 1), 0xFFFF0000u);
    EXPECT_EQ(target.GetPixel(fill.right, fill.bottom), 0u);
    EXPECT_EQ(target.GetPixel(fill.left - 1, fill.top), 0u);

    // A frame of 1 unit: as wide as one unit's span, fully opaque.
    Image framed(target.GetWidth(), target.GetHeight());
    std::unique_ptr<Canvas> frame_plain = CreateImageCanvas(&framed);
    CreateScaledCanvas(frame_plain.get(), c.scale)->DrawBorder({0, 0, 40, 40}, 1, 0, 0xFF00FF00);
    int width = ScaleValue(1, c.scale);
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(framed.GetPixel(x, framed.GetHeight() / 2), 0xFF00FF00u) << x;
    EXPECT_EQ(framed.GetPixel(width, framed.GetHeight() / 2), 0u);

    // A 9-grid image made for this scale: a 4-unit blue corner, red elsewhere.
    Image picture(ScaleValue(12, c.scale), ScaleValue(12, c.scale));
    for (int y = 0; y < picture.GetHeight(); ++y) {
      for (int x = 0; x < picture.GetWidth(); ++x) {
        bool corner = x < ScaleValue(4, c.scale) && y < ScaleValue(4, c.scale);
        picture.SetPixel(x, y, corner ? 0xFF0000FFu : 0xFFFF0000u);
      }
    }
    picture.SetDensity(c.scale);
    Image grid(target.GetWidth(), target.GetHeight());
    std::unique_ptr<Canvas> grid_plain = CreateImageCanvas(&grid);
    CreateScaledCanvas(grid_plain.get(), c.scale)
        ->DrawImage(picture, {0, 0, 40, 40}, {}, {4, 4, 4, 4}, 255);
    int corner = ScaleValue(4, c.scale);
    EXPECT_EQ(grid.GetPixel(corner - 1, corner - 1), 0xFF0000FFu);
    EXPECT_EQ(grid.GetPixel(corner + 1, corner + 1), 0xFFFF0000u);
    EXPECT_EQ(grid.GetPixel(grid.GetWidth() - 1, grid.GetHeight() - 1), 0xFFFF0000u);
  }
}

}  // namespace
}  // namespace DuiLib
