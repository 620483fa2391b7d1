// CRoundImageUI painted into pixels we can read: the framework's canvas over an Image (Cairo on
// Linux, GDI+ under Wine), from picture files the tests write.

#include "uiext/round_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/platform.h"
#include "duilib/dialog_builder.h"
#include "duilib/dpi.h"
#include "duilib/ui_manager.h"
#include "support/test_support.h"
#ifdef _WIN32
#include <windows.h>

#include "duilib/win/gdiplus_canvas.h"
#else
#include "duilib/cairo/cairo_canvas.h"
#endif

namespace DuiLib {
namespace {

using halvex::kPathSeparator;

constexpr UiColor kBackground = 0xFFFFFFFF;
constexpr UiColor kRed = 0xFFFF0000;
constexpr UiColor kBlue = 0xFF0000FF;

// Writes a |width| x |height| picture of one straight 0xAARRGGBB colour.
bool WritePicture(const std::u16string& path, UiColor color, int width = 40, int height = 40) {
  Image image(width, height);
  const uint32_t pixel = PremultiplyColor(color);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      image.SetPixel(x, y, pixel);
  }
  return SavePngImage(image, path);
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
  return text;
}

std::string Narrow(const char16_t* text) {
  if (text == nullptr)
    return "(null)";
  std::string narrow;
  for (; *text != 0; ++text)
    narrow += static_cast<char>(*text);
  return narrow;
}

// Whether the platform draws the circle's rim as the geometry says: Cairo and Windows' GDI+
// anti-alias it; Wine's GDI+ fills paths without anti-aliasing and its outline of the circle
// lies up to a pixel and a half inside the true one.
bool ExactRim() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
#else
  return true;
#endif
}

int Channel(uint32_t pixel, int shift) {
  return static_cast<int>((pixel >> shift) & 0xFF);
}

class RoundImageTest : public testing::Test {
 protected:
  void SetUp() override {
    resources_ = dir_.Child(u"res");
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(resources_)));
    CPaintManagerUI::SetResourcePath(resources_.c_str());
  }
  void TearDown() override { CPaintManagerUI::SetResourcePath(u""); }

  // The control at |pos| painted over a white canvas of |size|; |paint_rect| is the part of the
  // window being painted (the whole canvas when empty).
  Image Paint(CRoundImageUI& control,
              const UiRect& pos,
              UiSize size = {80, 100},
              UiRect paint_rect = {}) {
    Image image(size.cx, size.cy);
    std::unique_ptr<Canvas> canvas = CreateImageCanvas(&image);
    EXPECT_NE(canvas, nullptr);
    if (canvas == nullptr)
      return image;
    canvas->FillRect({0, 0, size.cx, size.cy}, kBackground);
    control.SetPos(pos);
    control.DoPaint(canvas.get(),
                    paint_rect.IsEmpty() ? UiRect{0, 0, size.cx, size.cy} : paint_rect);
    canvas.reset();  // flushes the drawing into the pixels
    return image;
  }

  // A picture file in the resource folder, with the control pointing at it through "sys".
  void UseSkinPicture(CRoundImageUI& control, UiColor color) {
    ASSERT_TRUE(WritePicture(resources_ + kPathSeparator + u"pic.png", color));
    control.SetAttribute(u"bkimage", u"pic.png");
    control.SetAttribute(u"sys", u"true");
  }

  halvex::test::ScopedTempDir dir_;
  std::u16string resources_;
};

TEST_F(RoundImageTest, ClassAndInterfaces) {
  CRoundImageUI control;
  EXPECT_EQ(control.GetClass(), u"RoundImageUI");
  struct Case {
    const char16_t* name;
    bool answers;
  } cases[] = {
      {u"RoundImage", true},
      {u"roundimage", false},
      {u"ROUNDIMAGE", false},
      // Every other name gets the generic control's answer, not the button's.
      {u"Control", true},
      {u"Button", false},
      {u"Label", false},
      {u"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(control.GetInterface(c.name), c.answers ? &control : nullptr);
  }
}

TEST_F(RoundImageTest, SysAttributeAndSetImageChooseWhereThePictureIsRead) {
  struct Case {
    const char16_t* sys;  // null: not set
    bool from_skin;
  } cases[] = {
      {u"true", true}, {u"True", false}, {u"TRUE", false},
      {u"1", false},   {u"", false},     {nullptr, false},
  };
  const std::u16string resource_path = CPaintManagerUI::GetResourcePath().str();
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sys));
    CRoundImageUI control;
    control.SetAttribute(u"bkimage", u"pic.png");
    if (c.sys != nullptr)
      control.SetAttribute(u"sys", c.sys);
    EXPECT_EQ(control.IsFromSkin(), c.from_skin);
    EXPECT_EQ(control.GetPicturePath().str(),
              c.from_skin ? resource_path + u"pic.png" : std::u16string(u"pic.png"));
    // The button never sees "sys"; bkimage is the button's own attribute.
    EXPECT_EQ(control.GetBkImage(), u"pic.png");
  }

  CRoundImageUI control;
  control.SetImage(u"logo.png", true);
  EXPECT_EQ(control.GetBkImage(), u"logo.png");
  EXPECT_TRUE(control.IsFromSkin());
  control.SetImage(nullptr, false);  // changes nothing
  EXPECT_EQ(control.GetBkImage(), u"logo.png");
  EXPECT_TRUE(control.IsFromSkin());
  control.SetAttribute(u"sys", u"false");
  EXPECT_FALSE(control.IsFromSkin());
  control.SetImage(u"", true);
  EXPECT_EQ(control.GetBkImage(), u"");
  EXPECT_TRUE(control.IsFromSkin());

  EXPECT_FALSE(control.IsGray());
  control.SetGray(true);
  EXPECT_TRUE(control.IsGray());
}

// A relative path without "sys" names a file of the process's current folder; with "sys" set
// to exactly "true", one of the resource folder.
TEST_F(RoundImageTest, RelativePathIsReadFromTheResourceFolderOrTheCurrentFolder) {
  ASSERT_TRUE(WritePicture(resources_ + kPathSeparator + u"pic.png", kRed));
  ASSERT_TRUE(WritePicture(dir_.Child(u"pic.png"), kBlue));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(dir_.path()));
  struct Case {
    const char16_t* sys;
    UiColor centre;
  } cases[] = {{u"true", kRed}, {u"True", kBlue}, {nullptr, kBlue}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.centre));
    CRoundImageUI control;
    control.SetAttribute(u"bkimage", u"pic.png");
    if (c.sys != nullptr)
      control.SetAttribute(u"sys", c.sys);
    const Image image = Paint(control, {0, 0, 40, 40}, {40, 40});
    EXPECT_EQ(Hex(image.GetPixel(20, 20)), Hex(c.centre));
  }
  std::filesystem::current_path(previous);
}

// A control 40 wide and 60 high: a circle of diameter 38 in the square at the control's
// top-left corner, one pixel in from its edges; the lower 20 rows and everything outside the
// circle stay as they were, whatever colours, border or text the button has.
TEST_F(RoundImageTest, PaintsTheCircleInTheTopSquareOnly) {
  CRoundImageUI control;
  UseSkinPicture(control, kRed);
  control.SetAttribute(u"bkcolor", u"#FF00FF00");
  control.SetAttribute(u"bordercolor", u"#FF000000");
  control.SetAttribute(u"bordersize", u"2");
  control.SetAttribute(u"text", u"text");
  control.SetAttribute(u"normalimage", u"pic.png");
  const UiRect pos{10, 20, 50, 80};
  const Image image = Paint(control, pos);

  // The circle: centre (10 + 1 + 19, 20 + 1 + 19), radius 19, in pixel-edge coordinates.
  const double cx = 30.0;
  const double cy = 40.0;
  const double radius = 19.0;
  const bool exact = ExactRim();
  const double inside = exact ? radius - 1.0 : radius - 2.0;
  int left = 1000, right = -1, top = 1000, bottom = -1;
  int partial = 0;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      const uint32_t pixel = image.GetPixel(x, y);
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y) + " " + Hex(pixel));
      if (d <= inside) {
        ASSERT_EQ(pixel, kRed);
      } else if (d >= radius + 1.0) {
        ASSERT_EQ(pixel, kBackground);
      } else {
        // The rim is blended: red over white in between, never anything else.
        ASSERT_EQ(Channel(pixel, 16), 255);
        ASSERT_EQ(Channel(pixel, 8), Channel(pixel, 0));
        partial += pixel != kRed && pixel != kBackground ? 1 : 0;
      }
      if (pixel != kBackground) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  // Diameter 38 from one pixel right of and below the control's corner.
  EXPECT_EQ(left, pos.left + 1);
  EXPECT_EQ(right, pos.left + 38);
  EXPECT_EQ(bottom, pos.top + 38);
  if (exact) {
    EXPECT_EQ(top, pos.top + 1);
    // Anti-aliased: the rim has pixels between red and white all the way round.
    EXPECT_GT(partial, 60);
  } else {
    EXPECT_GE(top, pos.top + 1);
    EXPECT_LE(top, pos.top + 2);
  }
  // Nothing in the control's lower 20 rows.
  for (int y = pos.top + 40; y < pos.bottom; ++y) {
    for (int x = pos.left; x < pos.right; ++x)
      ASSERT_EQ(image.GetPixel(x, y), kBackground) << x << "," << y;
  }
}

// In a window drawn at a scale above 1 the circle is cut at the device's resolution, from the
// skin's "@2x" picture where there is one: as large as the scaled control, its rim as sharp as
// at the skin's own size.
TEST_F(RoundImageTest, AtTheWindowsScaleTheCircleIsCutInDevicePixelsFromTheDoubleSizePicture) {
  ASSERT_TRUE(WritePicture(resources_ + kPathSeparator + u"pic@2x.png", kBlue, 80, 80));
  struct Case {
    double scale;
    bool with_double_size;
    UiColor centre;
  } cases[] = {{2.0, true, kBlue}, {1.5, true, kBlue}, {2.0, false, kRed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + (c.with_double_size ? " @2x" : " plain"));
    CPaintManagerUI manager;
    manager.SetScale(c.scale);
    CRoundImageUI control;
    control.SetManager(&manager, nullptr);
    UseSkinPicture(control, kRed);
    if (!c.with_double_size) {
      // A file of its own without a double-size twin.
      ASSERT_TRUE(WritePicture(resources_ + kPathSeparator + u"only.png", kRed));
      control.SetAttribute(u"bkimage", u"only.png");
    }
    const UiRect pos{10, 20, 50, 80};
    control.SetPos(pos);
    const UiRect device = ScaleRect(pos, c.scale);
    Image image(ScaleValue(80, c.scale), ScaleValue(100, c.scale));
    std::unique_ptr<Canvas> canvas = CreateImageCanvas(&image);
    ASSERT_NE(canvas, nullptr);
    canvas->FillRect({0, 0, image.GetWidth(), image.GetHeight()}, kBackground);
    std::unique_ptr<Canvas> scaled = CreateScaledCanvas(canvas.get(), c.scale);
    control.DoPaint(scaled.get(), {0, 0, 80, 100});
    scaled.reset();
    canvas.reset();

    const int inset = ScaleValue(1, c.scale);
    const int side = ScaleRect({pos.left, pos.top, pos.left + 40, pos.top + 40}, c.scale).GetWidth();
    const double cx = device.left + side / 2.0;
    const double cy = device.top + side / 2.0;
    const double radius = (side - 2 * inset) / 2.0;
    EXPECT_EQ(image.GetPixel(static_cast<int>(cx), static_cast<int>(cy)), c.centre);
    // Sharp: every pixel two device pixels inside the rim is the picture's, every pixel two
    // outside it the background; an enlarged 1x circle would blur across more.
    int blended = 0;
    for (int y = 0; y < image.GetHeight(); ++y) {
      for (int x = 0; x < image.GetWidth(); ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        const uint32_t pixel = image.GetPixel(x, y);
        if (d <= radius - 2.0)
          ASSERT_EQ(pixel, c.centre) << x << "," << y;
        else if (d >= radius + 2.0)
          ASSERT_EQ(pixel, kBackground) << x << "," << y;
        else
          blended += pixel != c.centre && pixel != kBackground ? 1 : 0;
      }
    }
    // Where the platform anti-aliases the rim, its pixels blend the two.
    if (ExactRim()) {
      EXPECT_GT(blended, 0);
    }
    control.SetManager(nullptr, nullptr);
  }
}

TEST_F(RoundImageTest, PicturesAreScaledIntoTheSquareAndTiledFromTheControlsCorner) {
  // A picture twice as large with a left half red and a right half blue: scaled into the
  // 40-pixel square, the halves meet at the control's column 20.
  Image picture(80, 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 80; ++x)
      picture.SetPixel(x, y, x < 40 ? kRed : kBlue);
  }
  ASSERT_TRUE(SavePngImage(picture, resources_ + kPathSeparator + u"pic.png"));
  CRoundImageUI control;
  control.SetAttribute(u"bkimage", u"pic.png");
  control.SetAttribute(u"sys", u"true");
  const Image image = Paint(control, {13, 7, 53, 47}, {70, 60});
  EXPECT_EQ(Hex(image.GetPixel(13 + 19, 7 + 20)), Hex(kRed));
  EXPECT_EQ(Hex(image.GetPixel(13 + 20, 7 + 20)), Hex(kBlue));
  EXPECT_EQ(Hex(image.GetPixel(13 + 5, 7 + 20)), Hex(kRed));
  EXPECT_EQ(Hex(image.GetPixel(13 + 34, 7 + 20)), Hex(kBlue));
}

// Grey mode: g = trunc(G * 0.59 + R * 0.30 + B * 0.11), written opaque; never for a picture
// from the skin.
TEST_F(RoundImageTest, GreyModeConvertsPicturesThatAreNotTheSkins) {
  struct Case {
    const char* name;
    UiColor picture;  // straight 0xAARRGGBB
    bool gray;
    bool from_skin;
    UiColor expected;  // at the centre, over white
    int tolerance;
  } cases[] = {
      {"128 truncates to 127", 0xFF808080, true, false, 0xFF7F7F7F, 0},
      {"1 truncates to 0", 0xFF010101, true, false, 0xFF000000, 0},
      {"white stays white", 0xFFFFFFFF, true, false, 0xFFFFFFFF, 0},
      {"weights", 0xFFC86432, true, false, 0xFF7C7C7C, 0},  // 59 + 60 + 5.5 = 124.5
      // The pixel's own alpha is dropped: half-transparent becomes opaque (its colour is
      // read back from premultiplied pixels, hence the tolerance).
      {"half transparent", 0x80C86432, true, false, 0xFF7C7C7C, 2},
      {"not grey", 0xFFC86432, false, false, 0xFFC86432, 0},
      {"skin picture stays in colour", 0xFFC86432, true, true, 0xFFC86432, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string file = resources_ + kPathSeparator + u"pic.png";
    ASSERT_TRUE(WritePicture(file, c.picture));
    CRoundImageUI control;
    if (c.from_skin) {
      control.SetAttribute(u"bkimage", u"pic.png");
      control.SetAttribute(u"sys", u"true");
    } else {
      control.SetAttribute(u"bkimage", file.c_str());
    }
    control.SetGray(c.gray);
    const Image image = Paint(control, {0, 0, 40, 40}, {40, 40});
    const uint32_t centre = image.GetPixel(20, 20);
    for (int shift : {0, 8, 16, 24}) {
      EXPECT_LE(std::abs(Channel(centre, shift) - Channel(c.expected, shift)), c.tolerance)
          << Hex(centre) << " expected " << Hex(c.expected);
    }
  }
}

TEST(RoundImageGrayTest, LevelsAreTruncatedSumsInDoublePrecision) {
  struct Case {
    uint8_t red, green, blue, level;
  } cases[] = {
      {128, 128, 128, 127}, {1, 1, 1, 0},        {255, 255, 255, 255}, {0, 0, 0, 0},
      {255, 0, 0, 76},      {0, 255, 0, 150},    {0, 0, 255, 28},      {100, 100, 100, 100},
      {64, 64, 64, 63},     {200, 100, 50, 124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.red) + "," + std::to_string(c.green) + "," +
                 std::to_string(c.blue));
    EXPECT_EQ(RoundImageGrayLevel(c.red, c.green, c.blue), c.level);
  }
  // Premultiplied pixels: a fully transparent one becomes opaque black.
  Image image(2, 1);
  image.SetPixel(0, 0, 0x00000000);
  image.SetPixel(1, 0, 0x80000000 | 0x40 << 16 | 0x40 << 8 | 0x40);  // straight 128 grey
  ConvertToRoundImageGray(&image);
  EXPECT_EQ(Hex(image.GetPixel(0, 0)), "FF000000");
  EXPECT_EQ(Hex(image.GetPixel(1, 0)), "FF7F7F7F");
}

// Nothing is kept between paints: each one reads the file again, and a file that is missing or
// no picture paints nothing, in colour or in grey.
TEST_F(RoundImageTest, EveryPaintReadsTheFileAndAMissingOnePaintsNothing) {
  const std::u16string file = resources_ + kPathSeparator + u"pic.png";
  CRoundImageUI control;
  control.SetAttribute(u"bkimage", file.c_str());
  ASSERT_TRUE(WritePicture(file, kRed));
  EXPECT_EQ(Hex(Paint(control, {0, 0, 40, 40}, {40, 40}).GetPixel(20, 20)), Hex(kRed));
  ASSERT_TRUE(WritePicture(file, kBlue));
  EXPECT_EQ(Hex(Paint(control, {0, 0, 40, 40}, {40, 40}).GetPixel(20, 20)), Hex(kBlue));

  ASSERT_TRUE(halvex::test::WriteFileBytes(file, "not a picture"));
  const std::u16string missing = resources_ + kPathSeparator + u"missing.png";
  struct Case {
    const char* name;
    const char16_t* path;
    bool gray;
  } cases[] = {
      {"unreadable", file.c_str(), false}, {"unreadable, grey", file.c_str(), true},
      {"missing", missing.c_str(), false}, {"missing, grey", missing.c_str(), true},
      {"empty path", u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRoundImageUI broken;
    broken.SetAttribute(u"bkimage", c.path);
    broken.SetGray(c.gray);
    const Image image = Paint(broken, {0, 0, 40, 40}, {40, 40});
    int changed = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x)
        changed += image.GetPixel(x, y) != kBackground ? 1 : 0;
    }
    EXPECT_EQ(changed, 0);
  }
}

#ifndef _WIN32
// The formats GDI+ reads on Windows read here too: a red picture written as PNG and turned into
// each format by ImageMagick paints a red circle (JPEG within its loss).
TEST_F(RoundImageTest, ReadsTheFormatsWindowsReads) {
  const std::u16string png = resources_ + kPathSeparator + u"source.png";
  ASSERT_TRUE(WritePicture(png, kRed));
  struct Case {
    const char16_t* file;
    int tolerance;
  } cases[] = {{u"pic.bmp", 0}, {u"pic.gif", 0}, {u"pic.jpg", 8}, {u"pic.png", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.file));
    const std::u16string path = resources_ + kPathSeparator + c.file;
    halvex::test::Child convert;
    ASSERT_TRUE(halvex::test::SpawnChild(u"convert", {png, u"-quality", u"100", path}, convert));
    ASSERT_EQ(halvex::test::WaitChild(convert, 20000), 0);
    CRoundImageUI control;
    control.SetAttribute(u"bkimage", path.c_str());
    const Image image = Paint(control, {0, 0, 40, 40}, {40, 40});
    const uint32_t centre = image.GetPixel(20, 20);
    SCOPED_TRACE(Hex(centre));
    EXPECT_EQ(Channel(centre, 24), 255);
    EXPECT_GE(Channel(centre, 16), 255 - c.tolerance);
    EXPECT_LE(Channel(centre, 8), c.tolerance);
    EXPECT_LE(Channel(centre, 0), c.tolerance);
    // Outside the circle the canvas stays as it was.
    EXPECT_EQ(Hex(image.GetPixel(0, 0)), Hex(kBackground));
  }
}
#endif

// Only the part of the window being painted changes; a paint elsewhere changes nothing.
TEST_F(RoundImageTest, PaintsOnlyInsideThePaintRectangle) {
  CRoundImageUI control;
  UseSkinPicture(control, kRed);
  const UiRect pos{0, 0, 40, 40};
  Image image = Paint(control, pos, {60, 60}, {0, 0, 20, 60});
  EXPECT_EQ(Hex(image.GetPixel(15, 20)), Hex(kRed));
  EXPECT_EQ(Hex(image.GetPixel(25, 20)), Hex(kBackground));
  image = Paint(control, pos, {60, 60}, {45, 0, 60, 60});
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(image.GetPixel(x, y), kBackground) << x << "," << y;
  }
  // Too narrow for a circle inside the one-pixel inset.
  image = Paint(control, {0, 0, 2, 40}, {60, 60});
  EXPECT_EQ(Hex(image.GetPixel(1, 1)), Hex(kBackground));
}

// The skins' "RoundImage" tag as the programs build it: the updater skin's logo is a circle
// cut from logo.png in the caption.
class SkinCallback : public IDialogBuilderCallback {
 public:
  CControlUI* CreateControl(const char16_t* class_name) override {
    return CDuiString(class_name).CompareNoCase(u"RoundImage") == 0 ? new CRoundImageUI : nullptr;
  }
};

TEST(RoundImageSkinTest, UpdaterSkinLogoIsARoundImage) {
  const std::u16string skin = halvex::GetModuleFolder() + kPathSeparator + u".." + kPathSeparator +
                              u"bin" + kPathSeparator + u"skin";
  CPaintManagerUI::SetResourcePath((skin + kPathSeparator + u"image").c_str());
  CPaintManagerUI manager;
  SkinCallback callback;
  CDialogBuilder builder;
  CControlUI* root =
      builder.Create((skin + kPathSeparator + u"xml" + kPathSeparator + u"liveupdater.xml").c_str(),
                     &callback, &manager);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(manager.AttachDialog(root));
  const UiSize size = manager.GetInitSize();
  Image image(size.cx, size.cy);
  {
    std::unique_ptr<Canvas> canvas = CreateImageCanvas(&image);
    ASSERT_NE(canvas, nullptr);
    manager.Paint(canvas.get(), {0, 0, size.cx, size.cy});
  }
  CControlUI* logo = manager.FindControl(u"logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->GetClass(), u"RoundImageUI");
  auto* round = static_cast<CRoundImageUI*>(logo->GetInterface(u"RoundImage"));
  ASSERT_NE(round, nullptr);
  EXPECT_TRUE(round->IsFromSkin());
  const UiRect pos = logo->GetPos();
  ASSERT_EQ(pos.GetWidth(), 28);
  // The caption's blue shows at the square's corner, the logo's white bars in the middle.
  EXPECT_EQ(Hex(image.GetPixel(pos.left, pos.top)), "FF2F6FED");
  EXPECT_EQ(Hex(image.GetPixel(pos.right - 1, pos.bottom - 1)), "FF2F6FED");
  EXPECT_EQ(Hex(image.GetPixel(pos.left + 14, pos.top + 14)), "FFFFFFFF");
  CPaintManagerUI::SetResourcePath(u"");
}

}  // namespace
}  // namespace DuiLib
