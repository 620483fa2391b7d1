#include "duilib/win/gdiplus_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>

#include "common/strings.h"
#include "common/win_util.h"
#include "duilib/win/gdi_object.h"
#include "duilib/win/image_scaler.h"

namespace DuiLib {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

void GdipDeleter::operator()(GpGraphics* graphics) const {
  GdipDeleteGraphics(graphics);
}
void GdipDeleter::operator()(GpBitmap* bitmap) const {
  GdipDisposeImage(bitmap);
}
void GdipDeleter::operator()(GpSolidFill* brush) const {
  GdipDeleteBrush(brush);
}
void GdipDeleter::operator()(GpPen* pen) const {
  GdipDeletePen(pen);
}
void GdipDeleter::operator()(GpPath* path) const {
  GdipDeletePath(path);
}
void GdipDeleter::operator()(GpFont* font) const {
  GdipDeleteFont(font);
}
void GdipDeleter::operator()(GpFontFamily* family) const {
  GdipDeleteFontFamily(family);
}
void GdipDeleter::operator()(GpStringFormat* format) const {
  GdipDeleteStringFormat(format);
}

namespace {

// Faces tried after the skin's own, in order: the CJK UI faces of Windows machines, then the
// face of the WenQuanYi package, which is what GDI+ finds under Wine (Wine ships no CJK face).
const char16_t* const kFallbackFaces[] = {u"Microsoft YaHei", u"SimSun", u"WenQuanYi Micro Hei"};

constexpr char16_t kEllipsis[] = u"\u2026";

// A decoded image larger than this is refused rather than allocated: nothing we ship comes
// near it, and a 32-bit process would run out of address space.
constexpr int64_t kMaxImagePixels = int64_t{32} * 1024 * 1024;

// {b96b3caf-0728-11d3-9d7b-0000f81ef32e}: GDI+'s raw format id of PNG.
const GUID kPngFormat = {0xb96b3caf,
                         0x0728,
                         0x11d3,
                         {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

using FontKey = std::tuple<std::u16string, int, int>;  // face, pixel size, FontStyle bits

// What GDI+ started and what the canvases cache; released together by StopGdiplus.
struct GdiplusState {
  ULONG_PTR token = 0;
  bool started = false;
  // Counts the starts, so an object made in an earlier one is known to be gone with it.
  uint32_t session = 0;
  // Families by face name; a null entry remembers that the machine lacks the face.
  std::map<std::u16string, GdipPtr<GpFontFamily>> families;
  GdipPtr<GpFontFamily> generic_family;
  bool generic_tried = false;
  std::map<FontKey, GdipPtr<GpFont>> fonts;
  // Per face: whether it holds a glyph for a character.
  std::map<std::u16string, std::unordered_map<char16_t, bool>> coverage;
};

GdiplusState& State() {
  static auto* state = new GdiplusState();
  return *state;
}

const WCHAR* Wide(const std::u16string& text) {
  return halvex::AsWide(text);
}

GpFontFamily* FindFamily(const std::u16string& face) {
  if (face.empty() || !StartGdiplus())
    return nullptr;
  GdiplusState& state = State();
  auto it = state.families.find(face);
  if (it != state.families.end())
    return it->second.get();
  GpFontFamily* family = nullptr;
  if (GdipCreateFontFamilyFromName(Wide(face), nullptr, &family) != Ok)
    family = nullptr;
  state.families[face].reset(family);
  return family;
}

GpFontFamily* GenericFamily() {
  GdiplusState& state = State();
  if (!state.generic_tried && StartGdiplus()) {
    state.generic_tried = true;
    GpFontFamily* family = nullptr;
    if (GdipGetGenericFontFamilySansSerif(&family) == Ok)
      state.generic_family.reset(family);
  }
  return state.generic_family.get();
}

bool IsCheckedCharacter(char16_t c) {
  // Control characters draw nothing and surrogate halves cannot be asked about one by one.
  return c >= 0x20 && (c < 0xD800 || c > 0xDFFF);
}

// True when GDI's face |face| has a glyph for every checked character of |text|.
bool FaceCoversText(const std::u16string& face, const std::u16string& text) {
  // GDI takes at most 31 characters of a face name; such a face cannot be asked.
  if (face.size() >= LF_FACESIZE)
    return true;
  std::unordered_map<char16_t, bool>& known = State().coverage[face];
  std::u16string unknown;
  for (char16_t c : text) {
    if (!IsCheckedCharacter(c))
      continue;
    auto it = known.find(c);
    if (it == known.end()) {
      if (unknown.find(c) == std::u16string::npos)
        unknown.push_back(c);
    } else if (!it->second) {
      return false;
    }
  }
  if (!unknown.empty()) {
    LOGFONTW description = {};
    description.lfHeight = -16;
    description.lfCharSet = DEFAULT_CHARSET;
    std::memcpy(description.lfFaceName, face.c_str(), face.size() * sizeof(char16_t));
    ScopedMemoryDc dc(CreateCompatibleDC(nullptr));
    ScopedFont font(CreateFontIndirectW(&description));
    if (!dc || !font)
      return true;  // cannot ask: trust the face
    std::vector<WORD> indices(unknown.size());
    DWORD done = GDI_ERROR;
    {
      ScopedSelectObject select(dc.Get(), font.Get());
      done = GetGlyphIndicesW(dc.Get(), Wide(unknown), static_cast<int>(unknown.size()),
                              indices.data(), GGI_MARK_NONEXISTING_GLYPHS);
    }
    if (done == GDI_ERROR)
      return true;
    for (size_t i = 0; i < unknown.size(); ++i)
      known[unknown[i]] = indices[i] != 0xFFFF;
  }
  for (char16_t c : unknown) {
    if (!known[c])
      return false;
  }
  return true;
}

GpFont* FindFont(const FontSpec& wanted, const std::u16string& text) {
  std::u16string face = ResolveFontFace(wanted.face, text);
  GpFontFamily* family = face.empty() ? GenericFamily() : FindFamily(face);
  if (family == nullptr)
    return nullptr;
  int style = (wanted.bold ? FontStyleBold : 0) | (wanted.italic ? FontStyleItalic : 0) |
              (wanted.underline ? FontStyleUnderline : 0);
  int size = std::max(1, wanted.size);
  FontKey key(face, size, style);
  GdiplusState& state = State();
  auto it = state.fonts.find(key);
  if (it != state.fonts.end())
    return it->second.get();
  GpFont* font = nullptr;
  if (GdipCreateFont(family, static_cast<REAL>(size), style, UnitPixel, &font) != Ok) {
    // A face without a bold or italic cut refuses that style; its regular cut is better than
    // no text.
    font = nullptr;
    if (GdipCreateFont(family, static_cast<REAL>(size), style & FontStyleUnderline, UnitPixel,
                       &font) != Ok) {
      font = nullptr;
    }
  }
  state.fonts[key].reset(font);
  return font;
}

GdipPtr<GpSolidFill> SolidBrush(UiColor color) {
  GpSolidFill* brush = nullptr;
  if (GdipCreateSolidFill(color, &brush) != Ok)
    return nullptr;
  return GdipPtr<GpSolidFill>(brush);
}

// A rounded rectangle as a closed path; radii are clamped to half the sides.
GdipPtr<GpPath> RoundedRectPath(REAL x, REAL y, REAL w, REAL h, REAL rx, REAL ry) {
  GpPath* raw = nullptr;
  if (GdipCreatePath(FillModeAlternate, &raw) != Ok)
    return nullptr;
  GdipPtr<GpPath> path(raw);
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    GdipAddPathRectangle(raw, x, y, w, h);
    return path;
  }
  REAL dx = 2 * rx;
  REAL dy = 2 * ry;
  GdipAddPathArc(raw, x + w - dx, y, dx, dy, 270, 90);
  GdipAddPathArc(raw, x + w - dx, y + h - dy, dx, dy, 0, 90);
  GdipAddPathArc(raw, x, y + h - dy, dx, dy, 90, 90);
  GdipAddPathArc(raw, x, y, dx, dy, 180, 90);
  GdipClosePathFigure(raw);
  return path;
}

bool IsSingleLine(uint32_t style) {
  return (style & kTextSingleLine) != 0 || (style & kTextWordBreak) == 0;
}

// The string format for our DT_*-style flags, without GDI+'s default side padding, so text sits
// where the Cairo canvas puts it.
GdipPtr<GpStringFormat> MakeStringFormat(uint32_t style) {
  GpStringFormat* typographic = nullptr;
  GpStringFormat* format = nullptr;
  if (GdipStringFormatGetGenericTypographic(&typographic) != Ok ||
      GdipCloneStringFormat(typographic, &format) != Ok) {
    return nullptr;
  }
  GdipPtr<GpStringFormat> owned(format);
  bool single_line = IsSingleLine(style);
  bool ellipsis = (style & kTextEndEllipsis) != 0;
  INT flags = StringFormatFlagsNoFitBlackBox;
  if (single_line)
    flags |= StringFormatFlagsNoWrap;
  else if (ellipsis)
    flags |= StringFormatFlagsLineLimit;  // the ellipsis goes on the last whole line
  GdipSetStringFormatFlags(format, flags);
  GdipSetStringFormatTrimming(format,
                              ellipsis ? StringTrimmingEllipsisCharacter : StringTrimmingNone);
  GdipSetStringFormatAlign(format, (style & kTextCenter)  ? StringAlignmentCenter
                                   : (style & kTextRight) ? StringAlignmentFar
                                                          : StringAlignmentNear);
  GdipSetStringFormatLineAlign(format, (style & kTextVCenter)  ? StringAlignmentCenter
                                       : (style & kTextBottom) ? StringAlignmentFar
                                                               : StringAlignmentNear);
  return owned;
}

// One line: line breaks show as blanks, as GDI's single-line drawing does.
std::u16string OneLine(std::u16string text) {
  for (char16_t& c : text) {
    if (c == u'\n' || c == u'\r')
      c = u' ';
  }
  return text;
}

// |pixel| (premultiplied) with every channel scaled by |factor| / 255, rounded.
uint32_t Scale(uint32_t pixel, uint32_t factor) {
  uint32_t rb = (pixel & 0x00FF00FFu) * factor + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32_t ag = ((pixel >> 8) & 0x00FF00FFu) * factor + 0x00800080u;
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

// Porter-Duff "source over" of premultiplied pixels.
uint32_t Over(uint32_t source, uint32_t target) {
  return source + Scale(target, 255 - (source >> 24));
}

bool FindPngEncoder(CLSID* clsid) {
  UINT count = 0;
  UINT bytes = 0;
  if (GdipGetImageEncodersSize(&count, &bytes) != Ok || count == 0 || bytes == 0)
    return false;
  std::vector<uint8_t> buffer(bytes);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  if (GdipGetImageEncoders(count, bytes, codecs) != Ok)
    return false;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType != nullptr && lstrcmpiW(codecs[i].MimeType, L"image/png") == 0) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

bool StartGdiplus() {
  GdiplusState& state = State();
  if (state.started)
    return true;
  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (GdiplusStartup(&token, &input, nullptr) != Ok)
    return false;
  state.token = token;
  state.started = true;
  ++state.session;
  return true;
}

void StopGdiplus() {
  GdiplusState& state = State();
  if (!state.started)
    return;
  state.fonts.clear();
  state.families.clear();
  state.generic_family.reset();
  state.generic_tried = false;
  state.coverage.clear();
  GdiplusShutdown(state.token);
  state.token = 0;
  state.started = false;
}

bool IsGdiplusStarted() {
  return State().started;
}

std::u16string ResolveFontFace(const std::u16string& face, const std::u16string& text) {
  std::u16string first_existing;
  auto try_face = [&](const std::u16string& candidate) {
    if (FindFamily(candidate) == nullptr)
      return false;
    if (first_existing.empty())
      first_existing = candidate;
    return FaceCoversText(candidate, text);
  };
  if (!face.empty() && try_face(face))
    return face;
  for (const char16_t* fallback : kFallbackFaces) {
    if (fallback != face && try_face(fallback))
      return fallback;
  }
  return first_existing;
}

std::unique_ptr<GdiplusCanvas> GdiplusCanvas::Create(uint32_t* pixels,
                                                     int width,
                                                     int height,
                                                     int stride_pixels) {
  if (pixels == nullptr || width <= 0 || height <= 0 || stride_pixels < width || !StartGdiplus())
    return nullptr;
  GdipPtr<GpBitmap> bitmap = WrapPixels(pixels, width, height, stride_pixels);
  if (bitmap == nullptr)
    return nullptr;
  GpGraphics* graphics = nullptr;
  if (GdipGetImageGraphicsContext(bitmap.get(), &graphics) != Ok)
    return nullptr;
  GdipPtr<GpGraphics> owned_graphics(graphics);
  // Pixel edges on integer coordinates, as the Cairo canvas has them, so that curves and text
  // sit where they sit there; anti-aliased curves.
  GdipSetPixelOffsetMode(graphics, PixelOffsetModeHalf);
  GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
  GdipSetCompositingMode(graphics, CompositingModeSourceOver);
  GdipSetTextRenderingHint(graphics, TextRenderingHintAntiAliasGridFit);
  return std::unique_ptr<GdiplusCanvas>(new GdiplusCanvas(
      std::move(bitmap), std::move(owned_graphics), pixels, width, height, stride_pixels));
}

GdiplusCanvas::GdiplusCanvas(GdipPtr<GpBitmap> bitmap,
                             GdipPtr<GpGraphics> graphics,
                             uint32_t* pixels,
                             int width,
                             int height,
                             int stride_pixels)
    : bitmap_(std::move(bitmap)),
      graphics_(std::move(graphics)),
      pixels_(pixels),
      width_(width),
      height_(height),
      stride_(stride_pixels),
      session_(State().session) {}

GdiplusCanvas::~GdiplusCanvas() {
  if (graphics() == nullptr) {
    // GDI+ was shut down (CPaintManagerUI::Term) while this canvas lived: its objects went
    // with it and must not be released again.
    (void)graphics_.release();
    (void)bitmap_.release();
    return;
  }
  Flush();
}

bool GdiplusCanvas::IsUsable() const {
  return State().started && State().session == session_;
}

GpGraphics* GdiplusCanvas::graphics() const {
  return IsUsable() ? graphics_.get() : nullptr;
}

void GdiplusCanvas::Flush() {
  if (GpGraphics* g = graphics())
    GdipFlush(g, FlushIntentionSync);
}

UiRect GdiplusCanvas::GetClip() const {
  return clips_.empty() ? UiRect{0, 0, width_, height_} : clips_.back();
}

void GdiplusCanvas::FillRect(const UiRect& rect, UiColor color) {
  UiRect area = rect.Intersect(GetClip());
  uint32_t source = PremultiplyColor(color);
  if (area.IsEmpty() || (source >> 24) == 0)
    return;
  Flush();  // what GDI+ drew before lands first
  for (int y = area.top; y < area.bottom; ++y) {
    uint32_t* row = pixels_ + static_cast<size_t>(y) * stride_;
    if ((source >> 24) == 255) {
      std::fill(row + area.left, row + area.right, source);
    } else {
      for (int x = area.left; x < area.right; ++x)
        row[x] = Over(source, row[x]);
    }
  }
}

void GdiplusCanvas::BlendPixels(const UiRect& area,
                                const uint32_t* source,
                                int source_stride,
                                uint8_t alpha) {
  Flush();
  for (int y = 0; y < area.GetHeight(); ++y) {
    uint32_t* target = pixels_ + static_cast<size_t>(area.top + y) * stride_ + area.left;
    const uint32_t* from = source + static_cast<size_t>(y) * source_stride;
    for (int x = 0; x < area.GetWidth(); ++x) {
      uint32_t pixel = alpha == 255 ? from[x] : Scale(from[x], alpha);
      uint32_t a = pixel >> 24;
      if (a == 255)
        target[x] = pixel;
      else if (a != 0)
        target[x] = Over(pixel, target[x]);
    }
  }
}

void GdiplusCanvas::FillPath(GpPath* path, UiColor color) {
  GdipPtr<GpSolidFill> brush = SolidBrush(color);
  if (path != nullptr && brush != nullptr)
    GdipFillPath(graphics(), brush.get(), path);
}

void GdiplusCanvas::FillRoundRect(const UiRect& rect, int radius_x, int radius_y, UiColor color) {
  if (rect.IsEmpty())
    return;
  if (radius_x <= 0 || radius_y <= 0) {
    FillRect(rect, color);
    return;
  }
  GdipPtr<GpPath> path =
      RoundedRectPath(static_cast<REAL>(rect.left), static_cast<REAL>(rect.top),
                      static_cast<REAL>(rect.GetWidth()), static_cast<REAL>(rect.GetHeight()),
                      static_cast<REAL>(radius_x), static_cast<REAL>(radius_y));
  FillPath(path.get(), color);
}

void GdiplusCanvas::DrawLine(UiPoint from, UiPoint to, int width, UiColor color) {
  if (width <= 0)
    return;
  // Level and upright lines (all a skin draws) are filled as the rectangle of pixels they
  // cover: GDI+ under Wine puts pen lines half a pixel off, a row or column away.
  if (from.y == to.y) {
    int top = from.y - width / 2;
    FillRect({std::min(from.x, to.x), top, std::max(from.x, to.x), top + width}, color);
    return;
  }
  if (from.x == to.x) {
    int left = from.x - width / 2;
    FillRect({left, std::min(from.y, to.y), left + width, std::max(from.y, to.y)}, color);
    return;
  }
  GpPen* pen = nullptr;
  if (GdipCreatePen1(color, static_cast<REAL>(width), UnitPixel, &pen) != Ok)
    return;
  GdipPtr<GpPen> owned(pen);
  // Odd widths sit on pixel centres, as the level lines above do.
  REAL offset = (width % 2) ? 0.5f : 0.0f;
  GdipDrawLine(graphics(), pen, from.x + offset, from.y + offset, to.x + offset, to.y + offset);
}

void GdiplusCanvas::DrawBorder(const UiRect& rect, int width, int radius, UiColor color) {
  if (width <= 0 || rect.IsEmpty())
    return;
  if (radius <= 0) {
    // Four bands inside the rectangle: exact pixels, no pen geometry involved.
    int w = std::min(width, rect.GetWidth());
    int h = std::min(width, rect.GetHeight());
    FillRect({rect.left, rect.top, rect.right, rect.top + h}, color);
    FillRect({rect.left, std::max(rect.top + h, rect.bottom - h), rect.right, rect.bottom}, color);
    FillRect({rect.left, rect.top + h, rect.left + w, rect.bottom - h}, color);
    FillRect({std::max(rect.left + w, rect.right - w), rect.top + h, rect.right, rect.bottom - h},
             color);
    return;
  }
  GpPen* pen = nullptr;
  if (GdipCreatePen1(color, static_cast<REAL>(width), UnitPixel, &pen) != Ok)
    return;
  GdipPtr<GpPen> owned(pen);
  REAL half = width / 2.0f;
  REAL corner = std::max(0.0f, radius - half);
  GdipPtr<GpPath> path =
      RoundedRectPath(rect.left + half, rect.top + half, static_cast<REAL>(rect.GetWidth() - width),
                      static_cast<REAL>(rect.GetHeight() - width), corner, corner);
  if (path != nullptr)
    GdipDrawPath(graphics(), pen, path.get());
}

void GdiplusCanvas::DrawImage(const Image& image,
                              const UiRect& dest,
                              const UiRect& source,
                              const UiRect& corners,
                              uint8_t alpha) {
  if (alpha == 0)
    return;
  // Only what the clip lets through is scaled and copied.
  const UiRect clip = GetClip();
  for (const NineGridCell& cell :
       LayoutNineGrid({image.GetWidth(), image.GetHeight()}, dest, source, corners)) {
    const UiRect& from = cell.source;
    const UiRect& to = cell.dest;
    UiRect shown = to.Intersect(clip);
    if (shown.IsEmpty())
      continue;
    if (from.GetWidth() == to.GetWidth() && from.GetHeight() == to.GetHeight()) {
      const uint32_t* pixels =
          image.GetPixels() +
          static_cast<size_t>(from.top + shown.top - to.top) * image.GetWidth() + from.left +
          shown.left - to.left;
      BlendPixels(shown, pixels, image.GetWidth(), alpha);
    } else {
      Image scaled;
      ScaleImagePart(image, from, to.GetWidth(), to.GetHeight(), shown.Offset(-to.left, -to.top),
                     &scaled);
      if (!scaled.IsEmpty())
        BlendPixels(shown, scaled.GetPixels(), scaled.GetWidth(), alpha);
    }
  }
}

void GdiplusCanvas::PaintText(const std::u16string& text,
                              const UiRect& rect,
                              const FontSpec& font,
                              UiColor color,
                              uint32_t style) {
  if (text.empty() || rect.IsEmpty())
    return;
  const bool single_line = IsSingleLine(style);
  const bool ellipsis = single_line && (style & kTextEndEllipsis) != 0;
  std::u16string shown = single_line ? OneLine(text) : text;
  // The face must have the ellipsis too, should it be needed.
  GpFont* gp_font = FindFont(font, ellipsis ? shown + kEllipsis : shown);
  if (gp_font == nullptr)
    return;
  if (ellipsis) {
    // A line that does not fit is shortened here: GDI+ under Wine ignores the ellipsis
    // trimming of a string format and would only cut the line off.
    shown = FitWithEllipsis(shown, gp_font, static_cast<REAL>(rect.GetWidth()));
    style &= ~kTextEndEllipsis;
  }
  GdipPtr<GpStringFormat> format = MakeStringFormat(style);
  GdipPtr<GpSolidFill> brush = SolidBrush(color);
  if (format == nullptr || brush == nullptr)
    return;
  RectF layout(static_cast<REAL>(rect.left), static_cast<REAL>(rect.top),
               static_cast<REAL>(rect.GetWidth()), static_cast<REAL>(rect.GetHeight()));
  // The layout rectangle clips too, but text must never leave its rectangle whatever GDI+
  // does with trimming.
  PushClip(rect);
  GdipDrawString(graphics(), Wide(shown), static_cast<INT>(shown.size()), gp_font, &layout,
                 format.get(), brush.get());
  PopClip();
}

REAL GdiplusCanvas::MeasureLineWidth(const std::u16string& line, GpFont* font) {
  GdipPtr<GpStringFormat> format = MakeStringFormat(kTextSingleLine);
  if (format == nullptr || line.empty())
    return 0;
  constexpr REAL kUnbounded = 1e6f;
  RectF layout(0, 0, kUnbounded, kUnbounded);
  RectF box(0, 0, 0, 0);
  if (GdipMeasureString(graphics(), Wide(line), static_cast<INT>(line.size()), font, &layout,
                        format.get(), &box, nullptr, nullptr) != Ok) {
    return 0;
  }
  return box.Width;
}

std::u16string GdiplusCanvas::FitWithEllipsis(const std::u16string& line,
                                              GpFont* font,
                                              REAL width) {
  if (MeasureLineWidth(line, font) <= width)
    return line;
  // The longest start of the line that fits with the ellipsis after it; widths grow with the
  // length, so a binary search finds it.
  size_t low = 0;
  size_t high = line.size();
  while (low < high) {
    size_t middle = (low + high + 1) / 2;
    if (MeasureLineWidth(line.substr(0, middle) + kEllipsis, font) <= width)
      low = middle;
    else
      high = middle - 1;
  }
  // Never half a surrogate pair, nor blanks before the ellipsis.
  if (low > 0 && line[low - 1] >= 0xD800 && line[low - 1] <= 0xDBFF)
    --low;
  while (low > 0 && line[low - 1] == u' ')
    --low;
  return line.substr(0, low) + kEllipsis;
}

UiSize GdiplusCanvas::MeasureText(const std::u16string& text, const FontSpec& font, int max_width) {
  if (text.empty())
    return {};
  uint32_t style = max_width > 0 ? kTextWordBreak : kTextSingleLine;
  std::u16string shown = IsSingleLine(style) ? OneLine(text) : text;
  GpFont* gp_font = FindFont(font, shown);
  GdipPtr<GpStringFormat> format = MakeStringFormat(style);
  if (gp_font == nullptr || format == nullptr)
    return {};
  constexpr REAL kUnbounded = 1e6f;
  RectF layout(0, 0, max_width > 0 ? static_cast<REAL>(max_width) : kUnbounded, kUnbounded);
  RectF box(0, 0, 0, 0);
  if (GdipMeasureString(graphics(), Wide(shown), static_cast<INT>(shown.size()), gp_font, &layout,
                        format.get(), &box, nullptr, nullptr) != Ok) {
    return {};
  }
  return {static_cast<int>(std::ceil(box.Width)), static_cast<int>(std::ceil(box.Height))};
}

void GdiplusCanvas::PushClip(const UiRect& rect) {
  clips_.push_back(GetClip().Intersect(rect));
  GraphicsState state = 0;
  GdipSaveGraphics(graphics(), &state);
  clip_states_.push_back(state);
  GdipSetClipRectI(graphics(), rect.left, rect.top, std::max(0, rect.GetWidth()),
                   std::max(0, rect.GetHeight()), CombineModeIntersect);
}

void GdiplusCanvas::PopClip() {
  if (clip_states_.empty())
    return;  // unbalanced: keep the graphics' own state intact
  GdipRestoreGraphics(graphics(), clip_states_.back());
  clip_states_.pop_back();
  clips_.pop_back();
}

void GdiplusCanvas::ResetClip() {
  if (!clip_states_.empty())
    GdipRestoreGraphics(graphics(), clip_states_.front());
  clip_states_.clear();
  clips_.clear();
}

std::unique_ptr<Canvas> CreateImageCanvas(Image* target) {
  if (target == nullptr || target->IsEmpty())
    return nullptr;
  return GdiplusCanvas::Create(target->GetPixels(), target->GetWidth(), target->GetHeight(),
                               target->GetWidth());
}

GdipPtr<GpBitmap> WrapPixels(const uint32_t* pixels,
                             int width,
                             int height,
                             int stride_pixels) {
  GpBitmap* bitmap = nullptr;
  if (GdipCreateBitmapFromScan0(width, height, stride_pixels * 4, PixelFormat32bppPARGB,
                                reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels)),
                                &bitmap) != Ok) {
    return nullptr;
  }
  return GdipPtr<GpBitmap>(bitmap);
}

bool DecodePictureFile(const std::u16string& path,
                       bool png_only,
                       int64_t max_pixels,
                       Image* image) {
  if (image == nullptr || path.empty() || halvex::HasNul(path) || !StartGdiplus())
    return false;
  GpBitmap* raw = nullptr;
  if (GdipCreateBitmapFromFile(Wide(path), &raw) != Ok)
    return false;
  // Disposed before returning: GDI+ keeps the file open while the bitmap lives.
  GdipPtr<GpBitmap> bitmap(raw);
  GUID format = {};
  if (png_only &&
      (GdipGetImageRawFormat(bitmap.get(), &format) != Ok || !IsEqualGUID(format, kPngFormat)))
    return false;
  UINT width = 0;
  UINT height = 0;
  if (GdipGetImageWidth(bitmap.get(), &width) != Ok ||
      GdipGetImageHeight(bitmap.get(), &height) != Ok || width == 0 || height == 0 ||
      int64_t{width} * height > max_pixels) {
    return false;
  }
  Image decoded(static_cast<int>(width), static_cast<int>(height));
  BitmapData data = {};
  data.Width = width;
  data.Height = height;
  data.Stride = static_cast<INT>(width * 4);
  data.PixelFormat = PixelFormat32bppPARGB;
  data.Scan0 = decoded.GetPixels();
  GpRect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  if (GdipBitmapLockBits(bitmap.get(), &rect, ImageLockModeRead | ImageLockModeUserInputBuf,
                         PixelFormat32bppPARGB, &data) != Ok) {
    return false;
  }
  GdipBitmapUnlockBits(bitmap.get(), &data);
  *image = std::move(decoded);
  return true;
}

bool LoadPngImage(const std::u16string& path, Image* image) {
  return DecodePictureFile(path, true, kMaxImagePixels, image);
}

bool SavePngImage(const Image& image, const std::u16string& path) {
  if (image.IsEmpty() || path.empty() || halvex::HasNul(path) || !StartGdiplus())
    return false;
  CLSID encoder;
  if (!FindPngEncoder(&encoder))
    return false;
  GdipPtr<GpBitmap> bitmap =
      WrapPixels(image.GetPixels(), image.GetWidth(), image.GetHeight(), image.GetWidth());
  return bitmap != nullptr &&
         GdipSaveImageToFile(bitmap.get(), Wide(path), &encoder, nullptr) == Ok;
}

}  // namespace DuiLib
