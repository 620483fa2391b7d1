// Raising on X11. With a window manager running, a plain XRaiseWindow of a managed window is
// only a request that the manager may ignore, so we also ask it through _NET_ACTIVE_WINDOW
// (source indication 2: a pager-like request on the user's behalf, which managers honour).

#include "duilib/bring_to_front.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace DuiLib {

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// True when an EWMH window manager announces itself on the root window.
bool WindowManagerRuns(Display* display, Window root) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None)
    return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool runs = XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format,
                                 &count, &after, &data) == Success &&
              type == XA_WINDOW && count == 1;
  if (data != nullptr)
    XFree(data);
  return runs;
}

}  // namespace

bool BringWindowToFront(WindowHandle window) {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display || window == 0)
    return false;
  // A stale id must not let Xlib's default handler end the process.
  XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  Window target = static_cast<Window>(window);
  XWindowAttributes attributes;
  bool alive = XGetWindowAttributes(display.get(), target, &attributes) != 0;
  if (alive) {
    Window root = DefaultRootWindow(display.get());
    if (WindowManagerRuns(display.get(), root)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = target;
      event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
    }
    XRaiseWindow(display.get(), target);
  }
  XSync(display.get(), False);
  XSetErrorHandler(previous);
  return alive;
}

}  // namespace DuiLib
