#include "duilib/x11/x11_backend.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/strings.h"
#include "duilib/cairo/cairo_canvas.h"
#include "duilib/dpi.h"
#include "duilib/message_layer.h"
#include "duilib/window_icon.h"
#include "message/message_loop_posix.h"

namespace DuiLib {

namespace {

// Directions of _NET_WM_MOVERESIZE.
constexpr long kMoveResizeTopLeft = 0;
constexpr long kMoveResizeTop = 1;
constexpr long kMoveResizeTopRight = 2;
constexpr long kMoveResizeRight = 3;
constexpr long kMoveResizeBottomRight = 4;
constexpr long kMoveResizeBottom = 5;
constexpr long kMoveResizeBottomLeft = 6;
constexpr long kMoveResizeLeft = 7;
constexpr long kMoveResizeMove = 8;

// Motif window-manager hints: only "decorations: none" is set.
struct MotifHints {
  unsigned long flags;
  unsigned long functions;
  unsigned long decorations;
  long input_mode;
  unsigned long status;
};
constexpr unsigned long kMotifHintsDecorations = 1ul << 1;

// Requests on windows that another client (the window manager) may have destroyed meanwhile
// are normal here; Xlib's default handler would end the process for them.
int IgnoreXError(Display* /*display*/, XErrorEvent* /*error*/) {
  return 0;
}

// The Windows virtual-key code of an X key symbol (the key's own, without Shift: Shift+Tab is
// ISO_Left_Tab only once Shift is applied); 0 for keys the windows have no use for.
int VirtualKeyOf(KeySym symbol) {
  if (symbol >= XK_a && symbol <= XK_z)
    return static_cast<int>('A' + (symbol - XK_a));
  if (symbol >= XK_A && symbol <= XK_Z)
    return static_cast<int>('A' + (symbol - XK_A));
  if (symbol >= XK_0 && symbol <= XK_9)
    return static_cast<int>('0' + (symbol - XK_0));
  if (symbol >= XK_F1 && symbol <= XK_F12)
    return VK_F1 + static_cast<int>(symbol - XK_F1);
  switch (symbol) {
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return VK_TAB;
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_space:
      return VK_SPACE;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_BackSpace:
      return VK_BACK;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return VK_MENU;
    case XK_Left:
      return VK_LEFT;
    case XK_Up:
      return VK_UP;
    case XK_Right:
      return VK_RIGHT;
    case XK_Down:
      return VK_DOWN;
    default:
      return 0;
  }
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

class X11Connection {
 public:
  explicit X11Connection(Display* display) : display_(display) {
    Display* d = display_.get();
    wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    net_wm_ping = XInternAtom(d, "_NET_WM_PING", False);
    net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    utf8_string = XInternAtom(d, "UTF8_STRING", False);
    motif_wm_hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    net_wm_moveresize = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    net_supporting_wm_check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    net_active_window = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    net_workarea = XInternAtom(d, "_NET_WORKAREA", False);
    net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    net_wm_state = XInternAtom(d, "_NET_WM_STATE", False);
    net_wm_state_max_vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    net_wm_state_max_horz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    net_wm_window_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    net_wm_window_type_normal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    net_wm_icon = XInternAtom(d, "_NET_WM_ICON", False);
    int event_base = 0;
    int error_base = 0;
    has_shape = XShapeQueryExtension(d, &event_base, &error_base) != False;
  }

  Display* display() const { return display_.get(); }
  Window root() const { return DefaultRootWindow(display_.get()); }

  // The window-manager check window named by |window|'s _NET_SUPPORTING_WM_CHECK; 0 if none.
  Window SupportingWmCheck(Window window) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window result = 0;
    if (XGetWindowProperty(display(), window, net_supporting_wm_check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (type == XA_WINDOW && format == 32 && count == 1)
        result = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr)
      XFree(data);
    return result;
  }

  bool WindowManagerRunning() const {
    Window check = SupportingWmCheck(root());
    // The check window names itself while its window manager lives; a stale one does not.
    return check != 0 && SupportingWmCheck(check) == check;
  }

  std::vector<long> CardinalProperty(Window window, Atom property, Atom type) const {
    std::vector<long> values;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display(), window, property, 0, 64, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const long* items = reinterpret_cast<const long*>(data);
      values.assign(items, items + count);
    }
    if (data != nullptr)
      XFree(data);
    return values;
  }

  Atom wm_protocols;
  Atom wm_delete_window;
  Atom net_wm_ping;
  Atom net_wm_name;
  Atom utf8_string;
  Atom motif_wm_hints;
  Atom net_wm_moveresize;
  Atom net_supporting_wm_check;
  Atom net_active_window;
  Atom net_workarea;
  Atom net_wm_pid;
  Atom net_wm_state;
  Atom net_wm_state_max_vert;
  Atom net_wm_state_max_horz;
  Atom net_wm_window_type;
  Atom net_wm_window_type_normal;
  Atom net_wm_icon;
  bool has_shape = false;

 private:
  std::unique_ptr<Display, DisplayCloser> display_;
};

namespace {

class X11Window : public PosixNativeWindow {
 public:
  X11Window(NativeWindowDelegate* delegate, std::shared_ptr<X11Connection> connection)
      : PosixNativeWindow(delegate), connection_(std::move(connection)) {}
  ~X11Window() override { DestroyQuietly(); }

  Window xwindow() const { return xwindow_; }

  UiRect GetWorkArea() const override {
    Display* d = connection_->display();
    std::vector<long> area =
        connection_->CardinalProperty(connection_->root(), connection_->net_workarea, XA_CARDINAL);
    if (area.size() >= 4 && area[2] > 0 && area[3] > 0) {
      return {static_cast<int>(area[0]), static_cast<int>(area[1]),
              static_cast<int>(area[0] + area[2]), static_cast<int>(area[1] + area[3])};
    }
    int screen = DefaultScreen(d);
    return {0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
  }

  int GetDpi() const override {
    // The resource string the server held when we connected, as every toolkit reads it.
    return DpiFromDesktop(std::getenv("GDK_SCALE"),
                          XResourceManagerString(connection_->display()));
  }

  bool IsZoomed() const override {
    if (xwindow_ == 0)
      return false;
    std::vector<long> state =
        connection_->CardinalProperty(xwindow_, connection_->net_wm_state, XA_ATOM);
    bool vert = false;
    bool horz = false;
    for (long atom : state) {
      vert = vert || static_cast<Atom>(atom) == connection_->net_wm_state_max_vert;
      horz = horz || static_cast<Atom>(atom) == connection_->net_wm_state_max_horz;
    }
    return vert && horz;
  }

  // One X event for this window.
  void HandleEvent(XEvent& event);

  // The program's icon pictures, registered under |resource_id| (window_icon.h), as
  // _NET_WM_ICON: for each size its width, its height, then its straight (not premultiplied)
  // ARGB pixels row by row, each a CARDINAL (a long in Xlib's format 32).
  void SetIcon(int resource_id) override {
    const std::vector<Image>* images = FindWindowIcon(resource_id);
    if (images == nullptr || xwindow_ == 0)
      return;
    std::vector<long> data;
    for (const Image& image : *images) {
      if (image.IsEmpty())
        continue;
      data.push_back(image.GetWidth());
      data.push_back(image.GetHeight());
      for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
          uint32_t p = image.GetPixel(x, y);
          uint32_t a = p >> 24;
          uint32_t argb = 0;
          if (a != 0) {
            uint32_t r = (((p >> 16) & 0xFF) * 255 + a / 2) / a;
            uint32_t g = (((p >> 8) & 0xFF) * 255 + a / 2) / a;
            uint32_t b = ((p & 0xFF) * 255 + a / 2) / a;
            argb = (a << 24) | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) |
                   std::min(b, 255u);
          }
          data.push_back(static_cast<long>(argb));
        }
      }
    }
    if (data.empty())
      return;
    Display* d = connection_->display();
    XChangeProperty(d, xwindow_, connection_->net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(d);
  }

  void SetMinimumSize(UiSize size) override {
    min_size_ = size;
    if (xwindow_ != 0) {
      SetSizeHints(GetWindowRect());
      XFlush(connection_->display());
    }
  }

 private:
  // An input event tells exactly where the window is on the root (its root point minus its
  // window point); a window manager may have moved us without a notice we could read.
  void SyncOrigin(int x, int y) {
    UiRect now = GetWindowRect();
    if (IsMovingOrSizing() || (x == now.left && y == now.top))
      return;  // while we move it ourselves the server is a step behind
    OnPlatformBounds(now.Offset(x - now.left, y - now.top));
  }

 public:
 protected:
  WindowHandle CreatePlatformWindow(const NativeWindowParams& params, const UiRect& rect) override;
  void DestroyPlatformWindow() override;
  void ShowPlatformWindow(bool show) override;
  void MovePlatformWindow(const UiRect& rect) override;
  void SetPlatformTitle(const std::u16string& title) override;
  void SetPlatformShape(int width, int height) override;
  void Present(const UiRect& dirty) override;
  bool StartPlatformMoveResize(int hit_code, UiPoint screen_point) override;

 private:
  void SetSizeHints(const UiRect& rect);

  std::shared_ptr<X11Connection> connection_;
  Window xwindow_ = 0;
  Window parent_ = 0;  // the root, or the window manager's frame
  CairoSurface surface_;
  UiSize surface_size_;
  UiSize min_size_;  // the skin's mininfo, given to the window manager
};

WindowHandle X11Window::CreatePlatformWindow(const NativeWindowParams& params, const UiRect& rect) {
  Display* d = connection_->display();
  XSetWindowAttributes attributes = {};
  attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
  attributes.bit_gravity = NorthWestGravity;
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask |
                          FocusChangeMask;
  Window window = XCreateWindow(d, connection_->root(), rect.left, rect.top, rect.GetWidth(),
                                rect.GetHeight(), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWBitGravity | CWEventMask, &attributes);
  if (window == 0)
    return 0;
  if (!RegisterWindowHandle(static_cast<WindowHandle>(window), &PosixNativeWindow::BottomProc,
                            static_cast<PosixNativeWindow*>(this))) {
    XDestroyWindow(d, window);
    return 0;
  }
  xwindow_ = window;
  parent_ = connection_->root();

  // Undecorated: the skin draws its own caption and close button.
  MotifHints hints = {kMotifHintsDecorations, 0, 0, 0, 0};
  XChangeProperty(d, window, connection_->motif_wm_hints, connection_->motif_wm_hints, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&hints), 5);
  Atom protocols[] = {connection_->wm_delete_window, connection_->net_wm_ping};
  XSetWMProtocols(d, window, protocols, 2);
  long pid = getpid();
  XChangeProperty(d, window, connection_->net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  long type = static_cast<long>(connection_->net_wm_window_type_normal);
  XChangeProperty(d, window, connection_->net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  std::string class_name = halvex::WideToUtf8(params.class_name);
  if (class_name.empty())
    class_name = "HalvexWindow";
  XClassHint class_hint;
  class_hint.res_name = class_name.data();
  class_hint.res_class = class_name.data();
  XSetClassHint(d, window, &class_hint);
  SetSizeHints(rect);
  SetPlatformTitle(params.title);
  XFlush(d);
  return static_cast<WindowHandle>(window);
}

void X11Window::SetSizeHints(const UiRect& rect) {
  // Our own position and size: a window manager places the window where the program put it
  // (centred), not where it would.
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr)
    return;
  hints->flags = USPosition | USSize | PPosition | PSize;
  hints->x = rect.left;
  hints->y = rect.top;
  hints->width = rect.GetWidth();
  hints->height = rect.GetHeight();
  if (min_size_.cx > 0 && min_size_.cy > 0) {
    // The window manager keeps an interactive resize from going below the skin's mininfo.
    hints->flags |= PMinSize;
    hints->min_width = min_size_.cx;
    hints->min_height = min_size_.cy;
  }
  XSetWMNormalHints(connection_->display(), xwindow_, hints);
  XFree(hints);
}

void X11Window::DestroyPlatformWindow() {
  surface_.reset();  // it refers to the drawable
  if (xwindow_ != 0) {
    XDestroyWindow(connection_->display(), xwindow_);
    XFlush(connection_->display());
    xwindow_ = 0;
  }
}

void X11Window::ShowPlatformWindow(bool show) {
  Display* d = connection_->display();
  if (show) {
    SetSizeHints(GetWindowRect());
    XMapRaised(d, xwindow_);
  } else {
    XUnmapWindow(d, xwindow_);
  }
  XFlush(d);
}

void X11Window::MovePlatformWindow(const UiRect& rect) {
  Display* d = connection_->display();
  SetSizeHints(rect);
  XMoveResizeWindow(d, xwindow_, rect.left, rect.top, rect.GetWidth(), rect.GetHeight());
  XFlush(d);
}

void X11Window::SetPlatformTitle(const std::u16string& title) {
  Display* d = connection_->display();
  std::string utf8 = halvex::WideToUtf8(title);
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  int length = static_cast<int>(utf8.size());
  XChangeProperty(d, xwindow_, connection_->net_wm_name, connection_->utf8_string, 8,
                  PropModeReplace, bytes, length);
  // The ICCCM name too, for tools that read only that one.
  XChangeProperty(d, xwindow_, XA_WM_NAME, connection_->utf8_string, 8, PropModeReplace, bytes,
                  length);
}

void X11Window::SetPlatformShape(int width, int height) {
  Display* d = connection_->display();
  if (!connection_->has_shape || xwindow_ == 0)
    return;
  UiRect rect = GetClientRect();
  int w = rect.GetWidth();
  int h = rect.GetHeight();
  if (width <= 0 || height <= 0 || w <= 0 || h <= 0) {
    XShapeCombineMask(d, xwindow_, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  width = std::min(width, w);
  height = std::min(height, h);
  Pixmap mask = XCreatePixmap(d, xwindow_, w, h, 1);
  GC gc = XCreateGC(d, mask, 0, nullptr);
  XSetForeground(d, gc, 0);
  XFillRectangle(d, mask, gc, 0, 0, w, h);
  XSetForeground(d, gc, 1);
  XFillRectangle(d, mask, gc, width / 2, 0, w - width, h);
  XFillRectangle(d, mask, gc, 0, height / 2, w, h - height);
  XFillArc(d, mask, gc, 0, 0, width, height, 0, 360 * 64);
  XFillArc(d, mask, gc, w - width, 0, width, height, 0, 360 * 64);
  XFillArc(d, mask, gc, 0, h - height, width, height, 0, 360 * 64);
  XFillArc(d, mask, gc, w - width, h - height, width, height, 0, 360 * 64);
  XShapeCombineMask(d, xwindow_, ShapeBounding, 0, 0, mask, ShapeSet);
  XFreeGC(d, gc);
  XFreePixmap(d, mask);
}

void X11Window::Present(const UiRect& dirty) {
  if (xwindow_ == 0 || dirty.IsEmpty())
    return;
  Display* d = connection_->display();
  UiRect client = GetClientRect();
  if (surface_ == nullptr) {
    surface_.reset(cairo_xlib_surface_create(d, xwindow_, DefaultVisual(d, DefaultScreen(d)),
                                             client.GetWidth(), client.GetHeight()));
    surface_size_ = {client.GetWidth(), client.GetHeight()};
  } else if (surface_size_.cx != client.GetWidth() || surface_size_.cy != client.GetHeight()) {
    cairo_xlib_surface_set_size(surface_.get(), client.GetWidth(), client.GetHeight());
    surface_size_ = {client.GetWidth(), client.GetHeight()};
  }
  CairoSurface buffer = WrapImage(const_cast<Image*>(&GetBackBuffer()));
  if (buffer == nullptr)
    return;
  CairoContext cr(cairo_create(surface_.get()));
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr.get(), buffer.get(), 0, 0);
  cairo_rectangle(cr.get(), dirty.left, dirty.top, dirty.GetWidth(), dirty.GetHeight());
  cairo_fill(cr.get());
  cr.reset();
  cairo_surface_flush(surface_.get());
  // Synchronous: when the paint returns the picture is on the screen, also for other clients
  // that look at it next (screenshots, a compositor).
  XSync(d, False);
}

bool X11Window::StartPlatformMoveResize(int hit_code, UiPoint screen_point) {
  if (!connection_->WindowManagerRunning())
    return false;
  long direction = kMoveResizeMove;
  switch (hit_code) {
    case HTTOPLEFT:
      direction = kMoveResizeTopLeft;
      break;
    case HTTOP:
      direction = kMoveResizeTop;
      break;
    case HTTOPRIGHT:
      direction = kMoveResizeTopRight;
      break;
    case HTRIGHT:
      direction = kMoveResizeRight;
      break;
    case HTBOTTOMRIGHT:
      direction = kMoveResizeBottomRight;
      break;
    case HTBOTTOM:
      direction = kMoveResizeBottom;
      break;
    case HTBOTTOMLEFT:
      direction = kMoveResizeBottomLeft;
      break;
    case HTLEFT:
      direction = kMoveResizeLeft;
      break;
    default:
      direction = kMoveResizeMove;
      break;
  }
  Display* d = connection_->display();
  // The window manager takes the pointer from here; our implicit grab must let it go.
  XUngrabPointer(d, CurrentTime);
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = xwindow_;
  event.xclient.message_type = connection_->net_wm_moveresize;
  event.xclient.format = 32;
  event.xclient.data.l[0] = screen_point.x;
  event.xclient.data.l[1] = screen_point.y;
  event.xclient.data.l[2] = direction;
  event.xclient.data.l[3] = Button1;
  event.xclient.data.l[4] = 1;  // a normal application
  XSendEvent(d, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(d);
  return true;
}

void X11Window::HandleEvent(XEvent& event) {
  Display* d = connection_->display();
  switch (event.type) {
    case Expose: {
      UiRect area{event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                  event.xexpose.y + event.xexpose.height};
      Invalidate(&area);
      break;
    }
    case ReparentNotify:
      parent_ = event.xreparent.parent;
      break;
    case ConfigureNotify: {
      // The position counts when it is the root's (no window manager frame around us, or the
      // window manager's own synthetic notice); inside a frame it is relative to the frame, and
      // the next synthetic notice or input event tells where we are.
      UiRect now = GetWindowRect();
      int x = now.left;
      int y = now.top;
      if (event.xconfigure.send_event || parent_ == connection_->root()) {
        x = event.xconfigure.x;
        y = event.xconfigure.y;
      }
      OnPlatformBounds({x, y, x + event.xconfigure.width, y + event.xconfigure.height});
      break;
    }
    case ButtonPress:
      SyncOrigin(event.xbutton.x_root - event.xbutton.x, event.xbutton.y_root - event.xbutton.y);
      if (event.xbutton.button == Button1) {
        RoutePress({event.xbutton.x_root, event.xbutton.y_root});
      } else if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
        int delta = event.xbutton.button == Button4 ? 120 : -120;
        SendMessageTo(GetHandle(), WM_MOUSEWHEEL,
                      static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16,
                      MakePointLParam(event.xbutton.x_root, event.xbutton.y_root));
      }
      break;
    case ButtonRelease:
      if (event.xbutton.button == Button1)
        RouteRelease({event.xbutton.x_root, event.xbutton.y_root});
      break;
    case MotionNotify: {
      // Only the newest of the moves queued right behind this one matters; a move queued after
      // a press or release must stay behind it (a drag's path would be lost).
      while (XPending(d) > 0) {
        XEvent next;
        XPeekEvent(d, &next);
        if (next.type != MotionNotify || next.xmotion.window != xwindow_)
          break;
        XNextEvent(d, &event);
      }
      SyncOrigin(event.xmotion.x_root - event.xmotion.x, event.xmotion.y_root - event.xmotion.y);
      RouteMotion({event.xmotion.x_root, event.xmotion.y_root});
      break;
    }
    case KeyPress:
    case KeyRelease: {
      int virtual_key = VirtualKeyOf(XLookupKeysym(&event.xkey, 0));
      if (virtual_key == 0)
        break;
      std::u16string text;
      if (event.type == KeyPress) {
        // The characters the key types, in the keyboard's Latin-1 (Enter "\r", Tab "\t").
        char buffer[16];
        KeySym typed = NoSymbol;
        int length = XLookupString(&event.xkey, buffer, sizeof(buffer), &typed, nullptr);
        for (int i = 0; i < length; ++i)
          text.push_back(static_cast<unsigned char>(buffer[i]));
      }
      KeyModifiers modifiers;
      modifiers.shift = (event.xkey.state & ShiftMask) != 0;
      modifiers.control = (event.xkey.state & ControlMask) != 0;
      modifiers.alt = (event.xkey.state & Mod1Mask) != 0;
      RouteKey(virtual_key, event.type == KeyPress, modifiers, text);
      break;
    }
    case FocusIn:
    case FocusOut:
      // The keyboard came or went (a grab of the window manager's is no change of focus):
      // a Space held on a button when it goes is no press any more.
      if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed)
        SendMessageTo(GetHandle(), event.type == FocusIn ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
      break;
    case LeaveNotify:
      if (event.xcrossing.mode == NotifyNormal)
        RouteLeave();
      break;
    case ClientMessage:
      if (event.xclient.message_type == connection_->wm_protocols) {
        Atom protocol = static_cast<Atom>(event.xclient.data.l[0]);
        if (protocol == connection_->wm_delete_window) {
          SendMessageTo(GetHandle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        } else if (protocol == connection_->net_wm_ping) {
          XEvent reply = event;
          reply.xclient.window = connection_->root();
          XSendEvent(d, connection_->root(), False,
                     SubstructureRedirectMask | SubstructureNotifyMask, &reply);
        }
      }
      break;
    default:
      break;
  }
}

X11Window* FindWindow(Window window) {
  auto* base =
      static_cast<PosixNativeWindow*>(GetWindowUserData(static_cast<WindowHandle>(window)));
  return dynamic_cast<X11Window*>(base);
}

}  // namespace

std::unique_ptr<X11Backend> X11Backend::Open(const char* display_name) {
  XSetErrorHandler(&IgnoreXError);
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr)
    return nullptr;
  // A held key repeats as presses alone, as on Windows, not as release-press pairs: Space
  // held on a button would otherwise click it again and again.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
  return std::unique_ptr<X11Backend>(new X11Backend(std::make_shared<X11Connection>(display)));
}

X11Backend::X11Backend(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11Backend::~X11Backend() = default;

std::unique_ptr<NativeWindow> X11Backend::NewWindow(NativeWindowDelegate* delegate) {
  if (delegate == nullptr || connection_ == nullptr)
    return nullptr;
  return std::make_unique<X11Window>(delegate, connection_);
}

bool X11Backend::RaiseWindow(WindowHandle window) {
  if (connection_ == nullptr || window == 0)
    return false;
  Display* d = connection_->display();
  const Window target = static_cast<Window>(window);
  // A stale id only makes an X error, which our handler passes over.
  XWindowAttributes attributes;
  const bool alive = XGetWindowAttributes(d, target, &attributes) != 0;
  if (alive) {
    if (connection_->WindowManagerRunning()) {
      // Source indication 2: a pager-like request on the user's behalf, which managers honour
      // where they would refuse an application's own.
      XEvent event = {};
      event.xclient.type = ClientMessage;
      event.xclient.window = target;
      event.xclient.message_type = connection_->net_active_window;
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
    }
    XRaiseWindow(d, target);
  }
  // Done on the server before we return: a second copy of a program ends right after.
  XSync(d, False);
  return alive;
}

Display* X11Backend::GetXDisplay() const {
  return connection_ != nullptr ? connection_->display() : nullptr;
}

int X11Backend::RunMessageLoop() {
  if (connection_ == nullptr)
    return DuiLib::RunMessageLoop();
  Display* d = connection_->display();
  const int display_fd = ConnectionNumber(d);
  const int wake_fd = MessageLoopWakeFd();
  while (true) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      // Looked up per event: an earlier event may have destroyed the window.
      if (X11Window* window = FindWindow(event.xany.window))
        window->HandleEvent(event);
    }
    int exit_code = 0;
    int wait_ms = 0;
    if (!RunPendingWork(&exit_code, &wait_ms)) {
      XFlush(d);
      return exit_code;
    }
    if (wait_ms == 0)
      continue;
    XFlush(d);
    if (XPending(d) > 0)
      continue;
    struct pollfd fds[2] = {{display_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    poll(fds, 2, wait_ms);
  }
}

void X11Backend::Shutdown() {
  if (connection_ != nullptr)
    XFlush(connection_->display());
  connection_.reset();
}

}  // namespace DuiLib
