// The GDI+ canvas drawing into our own pixels, checked pixel by pixel: fills, lines and frames
// land on exactly the pixels asked for, images scale (9-grid included) without bleeding, text
// is drawn (Chinese too, with a face the machine lacks), aligned and kept inside its rectangle,
// and PNG files decode into premultiplied pixels.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duilib/canvas.h"
#include "duilib/win/gdiplus_canvas.h"
#include "support/screen_test_util_win.h"
#include "support/test_support.h"

namespace DuiLib {
namespace {

using test::ColorNear;
using test::Unpremultiply;

// Opaque colours in straight ARGB. The canvas stores premultiplied pixels, so tests compare
// through Unpremultiply or PremultiplyColor.
constexpr UiColor kRed = 0xFFFF0000;
constexpr UiColor kGreen = 0xFF00FF00;
constexpr UiColor kBlue = 0xFF0000FF;
constexpr UiColor kBlack = 0xFF000000;

// A face no machine has.
constexpr char16_t kMissingFace[] = u"Halvex No Such Face";

// Where a picture has ink: pixels at least half covered.
struct Ink {
  int count = 0;
  UiRect box;  // bounding box of the ink; empty when there is none
};

// Scans |area| row by row. A pixel counts as ink when its alpha byte is at least 0x80, so faint
// anti-aliased fringes are left out. |area| must lie inside the image.
Ink FindInk(const Image& image, const UiRect& area) {
  Ink ink;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if ((image.GetPixel(x, y) >> 24) < 0x80)
        continue;
      ++ink.count;
      ink.box = ink.box.Union({x, y, x + 1, y + 1});
    }
  }
  return ink;
}

// Ink in the whole image minus ink inside |inside|. When |inside| lies within the image, this is
// the ink that strayed past it.
int InkOutside(const Image& image, const UiRect& inside) {
  return FindInk(image, {0, 0, image.GetWidth(), image.GetHeight()}).count -
         FindInk(image, inside).count;
}

// Draws with a fresh canvas on a transparent image and returns the image.
Image Draw(int width, int height, const std::function<void(Canvas*)>& draw) {
  Image image(width, height);
  std::unique_ptr<Canvas> canvas = CreateImageCanvas(&image);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void and
  // this one returns the image.
  EXPECT_NE(canvas, nullptr);
  if (canvas != nullptr)
    draw(canvas.get());
  return image;  // the canvas is gone: everything drawn is in the pixels
}

TEST(GdiplusCanvasTest, ShapesCoverExactlyTheirPixels) {
  struct Probe {
    UiPoint at;
    // Pixels drawn at these points must be within 3 of this colour. Pixels meant to be untouched
    // must be nearly transparent.
    UiColor expected;  // straight colour; 0 = untouched
  };
  struct Case {
    const char* name;
    std::function<void(Canvas*)> draw;
    std::vector<Probe> probes;
  } cases[] = {
      {"fill",
       [](Canvas* c) {
         c->FillRect({10, 10, 30, 20}, kRed);
       },
       {{{10, 10}, kRed},
        {{29, 19}, kRed},
        {{9, 10}, 0},
        {{30, 10}, 0},
        {{10, 9}, 0},
        {{10, 20}, 0}}},
      {"half-transparent fill is premultiplied",
       [](Canvas* c) {
         // Over transparent pixels, red 0xFF at alpha 0x80 is stored as premultiplied red 0x80,
         // which Unpremultiply turns back into about 0x80FF0000.
         c->FillRect({0, 0, 8, 8}, 0x80FF0000);
       },
       {{{4, 4}, 0x80FF0000}}},
      {"half-transparent fill blends over what is there",
       [](Canvas* c) {
         c->FillRect({0, 0, 8, 8}, kBlue);
         // Source-over blending: red becomes 0xFF * 0x80 / 0xFF = 0x80, blue becomes 0xFF * (1 -
         // 0x80 / 0xFF), about 0x7F, and alpha stays 0xFF. That gives 0xFF80007F.
         c->FillRect({0, 0, 8, 8}, 0x80FF0000);
       },
       {{{4, 4}, 0xFF80007F}}},
      {"border of 2 lies inside the rectangle",
       [](Canvas* c) {
         // A width of 2 covers columns 40–41 and 68–69 and rows 10–11 and 28–29, so (42,12) and
         // (67,27) are the first interior pixels left clear.
         c->DrawBorder({40, 10, 70, 30}, 2, 0, kBlue);
       },
       {{{40, 10}, kBlue},
        {{41, 11}, kBlue},
        {{69, 29}, kBlue},
        {{68, 20}, kBlue},
        {{42, 12}, 0},
        {{67, 27}, 0},
        {{39, 20}, 0},
        {{70, 20}, 0}}},
      {"1-pixel line covers one row",
       [](Canvas* c) {
         // A one-pixel line at y = 40 must leave rows 39 and 41 clear. A line straddling two rows
         // would fail both probes.
         c->DrawLine({5, 40}, {50, 40}, 1, kGreen);
       },
       {{{5, 40}, kGreen}, {{30, 40}, kGreen}, {{30, 39}, 0}, {{30, 41}, 0}}},
      {"rounded fill keeps its edges and loses its corners",
       [](Canvas* c) {
         // With corner radii of 10, the midpoints of the four edges stay filled, but the corner
         // pixels (0,50) and (39,89) lie outside the arcs.
         c->FillRoundRect({0, 50, 40, 90}, 10, 10, kRed);
       },
       {{{20, 70}, kRed},
        {{20, 50}, kRed},
        {{0, 70}, kRed},
        {{39, 70}, kRed},
        {{0, 50}, 0},
        {{39, 89}, 0}}},
  };
  // Each case draws on its own fresh 100 x 100 image, so probes only ever see that case's drawing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = Draw(100, 100, c.draw);
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(testing::Message() << "at " << probe.at.x << "," << probe.at.y);
      uint32_t pixel = image.GetPixel(probe.at.x, probe.at.y);
      if (probe.expected == 0) {
        // "Untouched" means alpha below 0x20 rather than exactly 0, which leaves room for
        // anti-aliasing next to a shape.
        EXPECT_LT(pixel >> 24, 0x20u) << std::hex << pixel;
      } else {
        // Straight colours are compared with a tolerance of 3 per channel, which absorbs the
        // rounding from premultiplying and unpremultiplying.
        EXPECT_TRUE(ColorNear(Unpremultiply(pixel), probe.expected, 3)) << std::hex << pixel;
      }
    }
  }
}

TEST(GdiplusCanvasTest, ClipsNestAndPopBack) {
  Image green(8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x)
      green.SetPixel(x, y, PremultiplyColor(kGreen));
  }
  FontSpec font;
  font.face = kMissingFace;
  font.size = 20;
  Image image = Draw(50, 90, [&](Canvas* c) {
    c->PushClip({10, 10, 30, 30});
    // Nested clips intersect: {10,10,30,30} and {20,0,50,50} leave {20,10,30,30}, which is 10 x 20
    // pixels of red.
    c->PushClip({20, 0, 50, 50});
    c->FillRect({0, 0, 50, 50}, kRed);
    c->PopClip();
    c->PopClip();
    c->PopClip();  // one too many: ignored
    // This lies outside both earlier clips, so it only lands at (0,40) if the clip stack is empty
    // again.
    c->FillRect({0, 40, 5, 45}, kBlue);
    // Scaled and unscaled images and text obey the clip too.
    c->PushClip({0, 50, 10, 90});
    // The image is stretched to 20 x 10 but clipped to 10 columns, giving 100 green pixels.
    c->DrawImage(green, {0, 50, 20, 60}, {}, {}, 255);
    // Drawn unscaled at its own 8 x 8 size and wholly inside the clip, giving 64 more pixels.
    c->DrawImage(green, {0, 60, 8, 68}, {}, {}, 255);
    c->PaintText(u"更新", {0, 68, 50, 90}, font, kBlack, kTextSingleLine);
    c->PopClip();
  });
  Ink red = FindInk(image, {0, 0, 50, 40});
  EXPECT_EQ(red.count, 10 * 20);
  EXPECT_EQ(red.box, (UiRect{20, 10, 30, 30}));
  EXPECT_EQ(image.GetPixel(0, 40), PremultiplyColor(kBlue));
  Ink clipped = FindInk(image, {0, 50, 50, 90});
  // The two images give exactly 164 pixels, so only text ink can push the count higher. The box
  // check shows none of it escaped the clip.
  EXPECT_GT(clipped.count, 10 * 10 + 8 * 8);
  EXPECT_LE(clipped.box.right, 10);
}

// A 9 x 9 picture: a 3-pixel red frame around a blue middle.
Image FramedPicture() {
  Image picture(9, 9);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      // The outer 3 pixels on each side are frame, leaving a 3 x 3 blue middle at indices 3–5.
      bool frame = x < 3 || y < 3 || x >= 6 || y >= 6;
      picture.SetPixel(x, y, PremultiplyColor(frame ? kRed : kBlue));
    }
  }
  return picture;
}

TEST(GdiplusCanvasTest, DrawsImagesScaledByPartsAndWithAlpha) {
  Image quadrants(2, 2);
  quadrants.SetPixel(0, 0, PremultiplyColor(kRed));
  quadrants.SetPixel(1, 0, PremultiplyColor(kGreen));
  quadrants.SetPixel(0, 1, PremultiplyColor(kBlue));
  quadrants.SetPixel(1, 1, PremultiplyColor(kBlack));
  Image framed = FramedPicture();
  Image white(4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      white.SetPixel(x, y, 0xFFFFFFFF);
  }

  struct Probe {
    UiPoint at;
    UiColor expected;
  };
  struct Case {
    const char* name;
    const Image* image;
    // An empty |source| draws the whole image and empty |corners| means no 9-grid, as the cases
    // expect.
    UiRect dest, source, corners;
    uint8_t alpha;
    std::vector<Probe> probes;
  } cases[] = {
      {"whole image scaled up",
       &quadrants,
       {0, 0, 40, 40},
       {},
       {},
       255,
       {{{5, 5}, kRed}, {{35, 5}, kGreen}, {{5, 35}, kBlue}, {{35, 35}, kBlack}}},
      {"one part of the image only",
       &quadrants,
       {0, 0, 20, 20},
       {1, 0, 2, 1},
       {},
       255,
       {{{0, 0}, kGreen}, {{10, 10}, kGreen}, {{19, 19}, kGreen}}},
      // Corners keep their 3 pixels; without the 9-grid the frame would be 20 pixels wide.
      {"9-grid keeps the frame's width and stretches the middle",
       &framed,
       {0, 0, 60, 30},
       {},
       {3, 3, 3, 3},
       255,
       {{{1, 1}, kRed},
        {{2, 15}, kRed},
        {{58, 28}, kRed},
        {{30, 2}, kRed},
        {{3, 15}, kBlue},
        {{10, 15}, kBlue},
        {{56, 3}, kBlue},
        {{30, 15}, kBlue}}},
      {"alpha scales the image's own alpha",
       &white,
       {0, 0, 10, 10},
       {},
       {},
       128,
       {{{5, 5}, 0x80FFFFFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = Draw(60, 40, [&](Canvas* canvas) {
      // In the first case, pixel 5 maps to source position (5.5) * 2 / 40 - 0.5 = -0.225 on each
      // axis. Extended edges clamp both neighbours to pixel 0, so the pixel is pure red rather
      // than blended with transparent.
      canvas->DrawImage(*c.image, c.dest, c.source, c.corners, c.alpha);
    });
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(testing::Message() << "at " << probe.at.x << "," << probe.at.y);
      uint32_t pixel = image.GetPixel(probe.at.x, probe.at.y);
      // The tolerance of 4 covers the rounding from scaling with fixed-point weights and then
      // unpremultiplying.
      EXPECT_TRUE(ColorNear(Unpremultiply(pixel), probe.expected, 4)) << std::hex << pixel;
    }
    // Nothing outside the destination.
    EXPECT_EQ(InkOutside(image, c.dest), 0);
  }
}

TEST(GdiplusCanvasTest, MissingFaceFallsBackToOneWithChineseGlyphs) {
  const std::u16string text = u"更新进度40%";
  // Resolves the requested face for this text. Since that face is missing, the result must be some
  // other, non-empty face.
  std::u16string face = ResolveFontFace(kMissingFace, text);
  ASSERT_FALSE(face.empty());
  EXPECT_NE(face, kMissingFace);
  if (test::IsUnderWine()) {
    // Wine has no Windows CJK face; the WenQuanYi package's face is what it finds.
    EXPECT_EQ(face, u"WenQuanYi Micro Hei");
  }

  FontSpec font;
  font.face = kMissingFace;
  font.size = 20;
  const UiRect rect{10, 10, 190, 50};
  Image image = Draw(200, 60, [&](Canvas* c) {
    // The face passed to the canvas is the missing one, so any ink at all shows the canvas
    // resolved a fallback itself.
    c->PaintText(text, rect, font, kBlack, kTextSingleLine | kTextVCenter);
  });
  Ink ink = FindInk(image, rect);
  // More than 100 ink pixels: a real line of glyphs, not a stray mark.
  EXPECT_GT(ink.count, 100);
  EXPECT_EQ(InkOutside(image, rect), 0);
  // Four CJK characters and three narrow ones: well over four em wide.
  EXPECT_GT(ink.box.GetWidth(), 4 * font.size);
}

TEST(GdiplusCanvasTest, DifferentChineseCharactersDrawDifferentGlyphs) {
  // Boxes for missing glyphs would all look the same.
  FontSpec font;
  font.face = kMissingFace;
  font.size = 28;
  // These three characters have clearly different shapes, so their glyphs must differ pixel for
  // pixel.
  const char16_t* const characters[] = {u"更", u"新", u"完"};
  std::vector<Image> drawn;
  for (const char16_t* character : characters) {
    drawn.push_back(Draw(40, 40, [&](Canvas* c) {
      c->PaintText(character, {0, 0, 40, 40}, font, kBlack, kTextSingleLine);
    }));
    // At least 40 ink pixels, so an empty drawing cannot pass the comparison below as "different".
    EXPECT_GT(FindInk(drawn.back(), {0, 0, 40, 40}).count, 40);
  }
  for (size_t i = 0; i < drawn.size(); ++i) {
    for (size_t j = i + 1; j < drawn.size(); ++j) {
      int differing = 0;
      for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
          bool a = (drawn[i].GetPixel(x, y) >> 24) >= 0x80;
          bool b = (drawn[j].GetPixel(x, y) >> 24) >= 0x80;
          // Counts pixels that are ink in one drawing and not in the other.
          differing += a != b;
        }
      }
      // More than 30 differing pixels for every pair.
      EXPECT_GT(differing, 30) << i << " vs " << j;
    }
  }
}

TEST(GdiplusCanvasTest, TextIsAlignedInItsRectangle) {
  FontSpec font;
  font.face = kMissingFace;
  font.size = 16;
  const UiRect rect{0, 0, 300, 100};
  struct Case {
    const char* name;
    uint32_t style;
    // Where the centre of the ink must lie, as fractions of the rectangle (-1: anywhere).
    double x, y;
  } cases[] = {
      {"top left", kTextSingleLine | kTextLeft | kTextTop, -1, -1},
      {"centre", kTextSingleLine | kTextCenter | kTextVCenter, 0.5, 0.5},
      {"bottom right", kTextSingleLine | kTextRight | kTextBottom, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = Draw(300, 100, [&](Canvas* canvas) {
      canvas->PaintText(u"Halvex 更新", rect, font, kBlack, c.style);
    });
    Ink ink = FindInk(image, rect);
    ASSERT_GT(ink.count, 20);
    // The case is picked by its style flag, so the fractions in |x| and |y| are only read for the
    // centre case.
    if (c.style & kTextRight) {
      // Ink must reach within 10 pixels of the right and bottom edges of the 300 x 100 rectangle.
      EXPECT_GT(ink.box.right, 290);
      EXPECT_GT(ink.box.bottom, 90);
    } else if (c.style & kTextCenter) {
      // The centre of the ink must lie within 6 pixels of (150, 50).
      EXPECT_NEAR((ink.box.left + ink.box.right) / 2.0, c.x * 300, 6);
      EXPECT_NEAR((ink.box.top + ink.box.bottom) / 2.0, c.y * 100, 6);
    } else {
      // The ink must start within a few pixels of the top-left corner.
      EXPECT_LT(ink.box.left, 4);
      EXPECT_LT(ink.box.top, 8);
    }
  }
}

TEST(GdiplusCanvasTest, LongTextStaysInsideWithEllipsisAndWraps) {
  FontSpec font;
  font.face = kMissingFace;
  font.size = 16;
  const std::u16string long_text = u"更新完成前请不要关闭电脑，也不要断开网络连接";
  // A 100 x 30 box, far narrower than the 22-character text at size 16.
  const UiRect narrow{10, 10, 110, 40};

  Image ellipsis = Draw(200, 200, [&](Canvas* c) {
    c->PaintText(long_text, narrow, font, kBlack, kTextSingleLine | kTextEndEllipsis);
  });
  Ink ink = FindInk(ellipsis, narrow);
  EXPECT_GT(ink.count, 50);
  EXPECT_EQ(InkOutside(ellipsis, narrow), 0);
  // The line fills the width it has.
  EXPECT_GT(ink.box.right, narrow.right - 20);
  // It ends in "…": its last ink columns hold only a dot a few rows tall, where a Chinese
  // character cut off at the edge would be as tall as the text.
  auto tail_height = [&](const Image& image) {
    Ink all = FindInk(image, narrow);
    // Measures how tall the ink is in its last 5 columns.
    return FindInk(image, {all.box.right - 5, narrow.top, all.box.right, narrow.bottom})
        .box.GetHeight();
  };
  // At size 16, the tail may be at most 4 rows tall: the height of a dot.
  EXPECT_LE(tail_height(ellipsis), font.size / 4);
  Image cut = Draw(
      200, 200, [&](Canvas* c) { c->PaintText(long_text, narrow, font, kBlack, kTextSingleLine); });
  // Without an ellipsis, a clipped character ends the line, so the tail is more than 8 rows tall.
  EXPECT_GT(tail_height(cut), font.size / 2);
  // A line that fits is left alone.
  Image fits = Draw(200, 200, [&](Canvas* c) {
    c->PaintText(u"更新", narrow, font, kBlack, kTextSingleLine | kTextEndEllipsis);
  });
  EXPECT_GT(tail_height(fits), font.size / 2);

  const UiRect tall{0, 0, 100, 200};
  Image wrapped = Draw(
      100, 200, [&](Canvas* c) { c->PaintText(long_text, tall, font, kBlack, kTextWordBreak); });
  Image one_line = Draw(
      100, 200, [&](Canvas* c) { c->PaintText(long_text, tall, font, kBlack, kTextSingleLine); });
  Ink wrapped_ink = FindInk(wrapped, tall);
  Ink one_line_ink = FindInk(one_line, tall);
  // Wrapped at 100 pixels wide, the text takes more than 48 rows, which means several lines.
  EXPECT_GT(wrapped_ink.box.GetHeight(), 3 * font.size);
  // The single line stays under 32 rows tall.
  EXPECT_LT(one_line_ink.box.GetHeight(), 2 * font.size);
}

TEST(GdiplusCanvasTest, MeasuresText) {
  Image image(10, 10);
  std::unique_ptr<Canvas> canvas = CreateImageCanvas(&image);
  ASSERT_NE(canvas, nullptr);
  FontSpec font;
  font.face = kMissingFace;
  font.size = 16;
  // Empty text measures 0 by 0 rather than one line's height.
  UiSize empty = canvas->MeasureText(u"", font, 0);
  UiSize two = canvas->MeasureText(u"更新", font, 0);
  UiSize four = canvas->MeasureText(u"更新更新", font, 0);
  // A width of 40 is narrower than four characters of about 16 each (about 64), so they wrap into
  // two lines of two.
  UiSize wrapped = canvas->MeasureText(u"更新更新", font, 40);
  EXPECT_EQ(empty.cx, 0);
  EXPECT_EQ(empty.cy, 0);
  EXPECT_GE(two.cx, 2 * font.size - 2);
  EXPECT_LE(two.cx, 2 * font.size + 4);
  EXPECT_GE(two.cy, font.size);
  // With width 0, four characters measure twice as wide as two, so 0 sets no wrapping width.
  EXPECT_NEAR(four.cx, 2 * two.cx, 3);
  EXPECT_LE(wrapped.cx, 40);
  // Two lines: at least twice the height of one, less 2 for rounding.
  EXPECT_GE(wrapped.cy, 2 * two.cy - 2);
}

TEST(GdiplusCanvasTest, OutlivingGdiplusIsHarmless) {
  // What happens when a window object is deleted after CPaintManagerUI::Term.
  Image image(60, 30);
  std::unique_ptr<Canvas> canvas = CreateImageCanvas(&image);
  ASSERT_NE(canvas, nullptr);
  // GDI+ is shut down while the canvas still exists.
  StopGdiplus();
  EXPECT_FALSE(IsGdiplusStarted());
  // The canvas must not crash after GDI+ is gone. The fill must still reach the image's own
  // pixels.
  canvas->FillRect({0, 0, 10, 10}, kRed);  // our own pixels: still drawn
  FontSpec font;
  font.face = kMissingFace;
  canvas->PaintText(u"更新", {0, 0, 60, 30}, font, kBlack, kTextSingleLine);
  canvas->PushClip({0, 0, 5, 5});
  canvas->PopClip();
  canvas.reset();  // must not release what GDI+ already took with it
  EXPECT_EQ(image.GetPixel(5, 5), PremultiplyColor(kRed));
  // A canvas made afterwards draws text again.
  Image fresh = Draw(60, 30, [&](Canvas* c) {
    c->PaintText(u"更新", {0, 0, 60, 30}, font, kBlack, kTextSingleLine);
  });
  EXPECT_GT(FindInk(fresh, {0, 0, 60, 30}).count, 20);
}

// --- PNG ---

void Put32(std::string* out, uint32_t value) {
  // Writes the most significant byte first, as PNG stores every integer.
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutChunk(std::string* png, const char* type, const std::string& data) {
  // A chunk's length counts only its data, not its type or CRC.
  Put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png->append(body);
  // The PNG CRC covers the 4-byte type and the data, and is computed here with zlib's crc32 seeded
  // with 0.
  Put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

// A PNG written here, independently of GDI+: 8-bit samples, |channels| per pixel in the order
// the colour type has them, rows given without their filter byte.
std::string MakePng(int width, int height, int color_type, const std::vector<uint8_t>& samples) {
  // Colour type 6 is RGBA, 2 is RGB, 4 is grey with alpha, and any other type gets one grey sample
  // per pixel.
  int channels = color_type == 6 ? 4 : color_type == 2 ? 3 : color_type == 4 ? 2 : 1;
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Every PNG row starts with a filter byte. 0 leaves the row's samples as they are.
    raw.push_back(0);  // filter: none
    auto row = samples.begin() + static_cast<size_t>(y) * width * channels;
    raw.append(row, row + width * channels);
  }
  // compressBound gives the worst-case size. The buffer is trimmed to the real size once compress
  // has run.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string deflated(size, '\0');
  // compress writes a zlib stream, which is what IDAT data holds.
  compress(reinterpret_cast<Bytef*>(&deflated[0]), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  deflated.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  Put32(&header, static_cast<uint32_t>(width));
  Put32(&header, static_cast<uint32_t>(height));
  // Bit depth 8, the colour type, then compression, filter and interlace methods all 0.
  header += std::string{8, static_cast<char>(color_type), 0, 0, 0};
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", deflated);
  PutChunk(&png, "IEND", "");
  return png;
}

TEST(GdiplusPngTest, DecodesIntoPremultipliedPixels) {
  halvex::test::ScopedTempDir dir;
  struct Case {
    const char* name;
    int width, height, color_type;
    std::vector<uint8_t> samples;
    std::vector<uint32_t> expected;  // premultiplied, row by row
  } cases[] = {
      {"RGBA with partial and zero alpha",
       2,
       2,
       6,
       {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255},
       {0xFFFF0000, 0x80008000, 0x00000000, 0xFFFFFFFF}},
      {"RGB is opaque", 2, 1, 2, {10, 20, 30, 200, 100, 50}, {0xFF0A141E, 0xFFC86432}},
      {"grey with alpha", 1, 1, 4, {100, 255}, {0xFF646464}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same file, replacing the previous case's bytes.
    std::u16string path = dir.Child(u"in.png");
    ASSERT_TRUE(
        halvex::test::WriteFileBytes(path, MakePng(c.width, c.height, c.color_type, c.samples)));
    Image image;
    ASSERT_TRUE(LoadPngImage(path, &image));
    ASSERT_EQ(image.GetWidth(), c.width);
    ASSERT_EQ(image.GetHeight(), c.height);
    for (int i = 0; i < c.width * c.height; ++i) {
      // Expected pixels are listed row by row: index i is column i % width, row i / width.
      uint32_t pixel = image.GetPixel(i % c.width, i / c.width);
      // Premultiplied, within 1 per channel. For example, green 255 at alpha 128 becomes
      // 0x80008000, and alpha 0 becomes 0 in every channel.
      EXPECT_TRUE(ColorNear(pixel, c.expected[i], 1)) << i << ": " << std::hex << pixel;
    }
  }
}

TEST(GdiplusPngTest, RefusesWhatIsNoPngAndKeepsTheImage) {
  halvex::test::ScopedTempDir dir;
  // Cut at 40 bytes, this keeps the 8-byte signature and the 25-byte IHDR chunk but only 7 bytes
  // of IDAT.
  std::string png = MakePng(2, 2, 6, std::vector<uint8_t>(16, 200));
  // A 1 x 1 24-bit BMP, which GDI+ would decode if asked for any picture.
  std::string bmp("BM", 2);
  const uint8_t bmp_rest[] = {58, 0, 0, 0, 0, 0, 0, 0,  54, 0, 0, 0, 40, 0, 0, 0, 1,   0, 0,
                              0,  1, 0, 0, 0, 1, 0, 24, 0,  0, 0, 0, 0,  4, 0, 0, 0,   0, 0,
                              0,  0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0,  0, 0, 0, 255, 0};
  bmp.append(reinterpret_cast<const char*>(bmp_rest), sizeof(bmp_rest));
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file at all
  } cases[] = {
      {"missing file", ""},
      {"truncated PNG", png.substr(0, 40)},
      {"BMP", bmp},
      {"text", "not a picture at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string path = dir.Child(u"case.png");
    // Removes the previous case's file, so the missing-file case really has none.
    halvex::test::RemoveTree(path);
    // An empty byte string means no file is written.
    if (!c.bytes.empty()) {
      ASSERT_TRUE(halvex::test::WriteFileBytes(path, c.bytes));
    }
    Image image(1, 1);
    // A sentinel pixel that a failed load must leave in place.
    image.SetPixel(0, 0, 0x12345678);
    EXPECT_FALSE(LoadPngImage(path, &image));
    ASSERT_EQ(image.GetWidth(), 1);
    // On failure, the image keeps both its size and its pixels.
    EXPECT_EQ(image.GetPixel(0, 0), 0x12345678u);
  }
}

TEST(GdiplusPngTest, SavedPngReadsBack) {
  halvex::test::ScopedTempDir dir;
  Image image(3, 1);
  image.SetPixel(0, 0, 0xFF102030);
  // Premultiplied: the colour stays within its alpha of 0x80.
  image.SetPixel(1, 0, 0x80400000);  // half-transparent red-ish, premultiplied
  image.SetPixel(2, 0, 0);
  std::u16string path = dir.Child(u"out.png");
  ASSERT_TRUE(SavePngImage(image, path));
  Image back;
  ASSERT_TRUE(LoadPngImage(path, &back));
  ASSERT_EQ(back.GetWidth(), 3);
  for (int x = 0; x < 3; ++x)
    EXPECT_TRUE(ColorNear(back.GetPixel(x, 0), image.GetPixel(x, 0), 1)) << x;
}

}  // namespace
}  // namespace DuiLib
