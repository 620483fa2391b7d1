// The shadow on Linux (X11): an override-redirect window with a 32-bit ARGB visual, whose
// picture is its background pixmap, so the X server repaints it on its own. It takes no input
// (an empty input shape lets every click through to what lies below), sits just below its
// parent in the stacking order, and is shown only while a compositing manager runs: without one
// the alpha channel means nothing and the picture would show as a dark frame. Without a
// compositing manager, an ARGB visual or the SHAPE extension, Initialize reports no support and
// windows are shown without a shadow, as on a Windows without UpdateLayeredWindow.
//
// The windows are the X11 backend's, so the shadow speaks to the X server through the backend's
// own connection: its requests are ordered with those of the windows it follows. A parent is
// known by its handle, which on X11 is its X window id.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "duilib/native_window_posix.h"
#include "duilib/window_backend.h"
#include "message/message_loop_posix.h"
#include "uiext/wnd_shadow_platform.h"

namespace DuiLib {
namespace shadow_platform {

namespace {

constexpr char kShadowClassName[] = "DravoShadowWnd";

// Owns one resource of the X server (a window, pixmap or colormap), freed with Free. Release
// gives it up without a request, for a display that has closed and taken it along.
template <int (*Free)(Display*, XID)>
class ScopedXid {
 public:
  ScopedXid() = default;
  ScopedXid(Display* display, XID id) : display_(display), id_(id) {}
  ~ScopedXid() {
    if (id_ != 0)
      Free(display_, id_);
  }
  ScopedXid(ScopedXid&& other) noexcept : display_(other.display_), id_(other.id_) {
    other.id_ = 0;
  }
  ScopedXid& operator=(ScopedXid&& other) noexcept {
    if (this != &other) {
      if (id_ != 0)
        Free(display_, id_);
      display_ = other.display_;
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }
  ScopedXid(const ScopedXid&) = delete;
  ScopedXid& operator=(const ScopedXid&) = delete;

  XID get() const { return id_; }
  void Release() { id_ = 0; }

 private:
  Display* display_ = nullptr;
  XID id_ = 0;
};

using ScopedWindow = ScopedXid<XDestroyWindow>;
using ScopedPixmap = ScopedXid<XFreePixmap>;
using ScopedColormap = ScopedXid<XFreeColormap>;

// One shadow window and what it needs besides its id.
struct ShadowWindow {
  Display* display = nullptr;
  Window parent = 0;
  Visual* visual = nullptr;
  // Declared before the window, so that the window goes first.
  ScopedColormap colormap;
  ScopedWindow window;
};

// Every shadow window we made, by its id. Never destroyed, like CWndShadow's own table.
std::map<Window, ShadowWindow>& Shadows() {
  static auto* shadows = new std::map<Window, ShadowWindow>();
  return *shadows;
}

// The display of the process's window backend; null when it has none (headless).
Display* BackendDisplay() {
  WindowBackend* backend = GetWindowBackend();
  return backend != nullptr ? backend->GetXDisplay() : nullptr;
}

// The record of a shadow window still on the backend's current display.
ShadowWindow* FindShadow(WindowHandle shadow) {
  auto it = Shadows().find(static_cast<Window>(shadow));
  if (it == Shadows().end())
    return nullptr;
  // A display that has been closed meanwhile took its windows with it.
  if (it->second.display != BackendDisplay()) {
    it->second.window.Release();
    it->second.colormap.Release();
    Shadows().erase(it);
    return nullptr;
  }
  return &it->second;
}

// The framework's window behind a handle (every backend window registers itself as the
// handle's user data); null for anything else.
PosixNativeWindow* FrameworkWindow(WindowHandle window) {
  if (!IsWindowAlive(window))
    return nullptr;
  return static_cast<PosixNativeWindow*>(GetWindowUserData(window));
}

bool CompositorRunning(Display* display) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom selection = XInternAtom(display, name.c_str(), False);
  return XGetSelectionOwner(display, selection) != None;
}

// A 32-bit TrueColor visual whose colour masks leave the top byte to alpha.
Visual* FindArgbVisual(Display* display) {
  XVisualInfo info;
  if (!XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info))
    return nullptr;
  if (info.red_mask != 0xFF0000 || info.green_mask != 0xFF00 || info.blue_mask != 0xFF)
    return nullptr;
  return info.visual;
}

bool HasShapeExtension(Display* display) {
  int event_base = 0;
  int error_base = 0;
  return XShapeQueryExtension(display, &event_base, &error_base) != False;
}

// The child of the root that holds |window|: the window itself, or the frame a reparenting
// window manager put it in. Stacking is only defined between siblings.
Window TopLevelOf(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  Window current = window;
  for (int depth = 0; depth < 32; ++depth) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, current, &root_return, &parent, &children, &count))
      return window;
    if (children != nullptr)
      XFree(children);
    if (parent == root || parent == 0)
      return current;
    current = parent;
  }
  return window;
}

void StackBelowParent(const ShadowWindow& record, Window shadow) {
  XWindowChanges changes = {};
  changes.sibling = TopLevelOf(record.display, record.parent);
  changes.stack_mode = Below;
  XConfigureWindow(record.display, shadow, CWSibling | CWStackMode, &changes);
}

bool IsLittleEndian() {
  const uint32_t probe = 1;
  uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

struct GcDeleter {
  Display* display;
  void operator()(_XGC* gc) const { XFreeGC(display, gc); }
};

// Owns an XImage over pixels it does not own: the pixels are never freed through it.
struct BorrowedImageDeleter {
  void operator()(XImage* image) const {
    image->data = nullptr;
    XDestroyImage(image);
  }
};

}  // namespace

bool Initialize(void* /*instance*/) {
  Display* display = BackendDisplay();
  return display != nullptr && HasShapeExtension(display) && FindArgbVisual(display) != nullptr &&
         CompositorRunning(display);
}

WindowHandle CreateShadowWindow(WindowHandle parent) {
  Display* display = BackendDisplay();
  if (display == nullptr || FrameworkWindow(parent) == nullptr)
    return 0;
  Visual* visual = FindArgbVisual(display);
  if (visual == nullptr)
    return 0;
  const Window root = DefaultRootWindow(display);
  ShadowWindow record;
  record.display = display;
  record.parent = static_cast<Window>(parent);
  record.visual = visual;
  record.colormap = ScopedColormap(display, XCreateColormap(display, root, visual, AllocNone));

  XSetWindowAttributes attributes = {};
  // Placed and stacked by us, never by a window manager; fully transparent until it has a
  // picture.
  attributes.override_redirect = True;
  attributes.colormap = record.colormap.get();
  attributes.border_pixel = 0;
  attributes.background_pixel = 0;
  record.window = ScopedWindow(
      display,
      XCreateWindow(display, root, 0, 0, 1, 1, 0, 32, InputOutput, visual,
                    CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &attributes));
  const Window shadow = record.window.get();
  if (shadow == 0)
    return 0;
  // Click-through: no part of the window takes pointer input.
  XShapeCombineRectangles(display, shadow, ShapeInput, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  // Named like the Windows class and marked as belonging to its parent, for tools (and
  // compositors) that look.
  std::string class_name = kShadowClassName;
  XClassHint class_hint;
  class_hint.res_name = class_name.data();
  class_hint.res_class = class_name.data();
  XSetClassHint(display, shadow, &class_hint);
  XSetTransientForHint(display, shadow, record.parent);
  XFlush(display);
  Shadows()[shadow] = std::move(record);
  return static_cast<WindowHandle>(shadow);
}

void DestroyShadowWindow(WindowHandle shadow) {
  ShadowWindow* record = FindShadow(shadow);
  if (record == nullptr)
    return;
  Display* display = record->display;
  Shadows().erase(static_cast<Window>(shadow));
  XFlush(display);
}

void ShowShadowWindow(WindowHandle shadow, bool show) {
  ShadowWindow* record = FindShadow(shadow);
  if (record == nullptr)
    return;
  const Window window = static_cast<Window>(shadow);
  if (show) {
    // A compositing manager that has gone away since leaves the shadow hidden: the picture's
    // alpha would mean nothing without it.
    if (!CompositorRunning(record->display))
      return;
    StackBelowParent(*record, window);
    XMapWindow(record->display, window);
  } else {
    XUnmapWindow(record->display, window);
  }
  XFlush(record->display);
}

void MoveShadowWindow(WindowHandle shadow, int x, int y) {
  ShadowWindow* record = FindShadow(shadow);
  if (record == nullptr)
    return;
  const Window window = static_cast<Window>(shadow);
  XMoveWindow(record->display, window, x, y);
  StackBelowParent(*record, window);
  XFlush(record->display);
}

WindowHandle GetShadowOwner(WindowHandle shadow) {
  const ShadowWindow* record = FindShadow(shadow);
  return record != nullptr ? static_cast<WindowHandle>(record->parent) : 0;
}

void SetShadowPicture(WindowHandle shadow,
                      int x,
                      int y,
                      int width,
                      int height,
                      const std::vector<uint32_t>& pixels) {
  ShadowWindow* record = FindShadow(shadow);
  if (record == nullptr || width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * height) {
    return;
  }
  Display* display = record->display;
  const Window window = static_cast<Window>(shadow);
  // Premultiplied ARGB in host order is exactly what a 32-bit ARGB visual holds; Xlib converts
  // to the server's byte order on the way.
  std::unique_ptr<XImage, BorrowedImageDeleter> image(
      XCreateImage(display, record->visual, 32, ZPixmap, 0,
                   reinterpret_cast<char*>(const_cast<uint32_t*>(pixels.data())),
                   static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4));
  if (image == nullptr)
    return;
  image->byte_order = IsLittleEndian() ? LSBFirst : MSBFirst;
  ScopedPixmap pixmap(display, XCreatePixmap(display, window, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), 32));
  std::unique_ptr<_XGC, GcDeleter> gc(XCreateGC(display, pixmap.get(), 0, nullptr),
                                      GcDeleter{display});
  if (gc == nullptr)
    return;
  XPutImage(display, pixmap.get(), gc.get(), image.get(), 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XMoveResizeWindow(display, window, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  // The server keeps the picture as the window's background and repaints it itself whenever it
  // is exposed; the pixmap may go once it is set.
  XSetWindowBackgroundPixmap(display, window, pixmap.get());
  XClearWindow(display, window);
  StackBelowParent(*record, window);
  XFlush(display);
}

ParentState GetParentState(WindowHandle parent) {
  PosixNativeWindow* native = FrameworkWindow(parent);
  if (native == nullptr || !native->IsVisible())
    return ParentState::kHidden;
  if (native->IsZoomed())
    return ParentState::kMinimizedOrMaximized;
  return ParentState::kShown;
}

bool GetWindowBounds(WindowHandle window, UiRect& bounds) {
  // The framework's own rectangle: the one its WM_MOVE and WM_SIZE announce.
  PosixNativeWindow* native = FrameworkWindow(window);
  if (native == nullptr)
    return false;
  bounds = native->GetWindowRect();
  return true;
}

std::vector<std::pair<int, int>> GetShapeRowSpans(WindowHandle window, int width, int height) {
  std::vector<std::pair<int, int>> spans(height > 0 ? height : 0, {width, 0});
  Display* display = BackendDisplay();
  if (display == nullptr || FrameworkWindow(window) == nullptr || height <= 0 || width <= 0)
    return spans;
  const Window xwindow = static_cast<Window>(window);
  Bool bounding_shaped = False;
  Bool clip_shaped = False;
  int x = 0, y = 0, clip_x = 0, clip_y = 0;
  unsigned int w = 0, h = 0, clip_w = 0, clip_h = 0;
  if (!XShapeQueryExtents(display, xwindow, &bounding_shaped, &x, &y, &w, &h, &clip_shaped, &clip_x,
                          &clip_y, &clip_w, &clip_h)) {
    return spans;
  }
  if (!bounding_shaped) {
    // No shape of its own: the window is its rectangle.
    std::fill(spans.begin(), spans.end(), std::make_pair(0, width));
    return spans;
  }
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, xwindow, ShapeBounding, &count, &ordering);
  if (rectangles == nullptr)
    return spans;
  // Only the first and last pixel of each row count: the shape is one piece without holes.
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rectangles[i];
    const int first = std::max<int>(r.x, 0);
    const int last = std::min<int>(r.x + r.width, width);
    if (first >= last)
      continue;
    for (int row = std::max<int>(r.y, 0); row < std::min<int>(r.y + r.height, height); ++row) {
      std::pair<int, int>& span = spans[row];
      if (span.first >= span.second) {
        span = {first, last};
      } else {
        span.first = std::min(span.first, first);
        span.second = std::max(span.second, last);
      }
    }
  }
  XFree(rectangles);
  return spans;
}

intptr_t DefaultWindowProc(WindowHandle /*window*/,
                           uint32_t /*message*/,
                           uintptr_t /*wparam*/,
                           intptr_t /*lparam*/) {
  return 0;
}

}  // namespace shadow_platform
}  // namespace DuiLib
