/*
 * Implements the headless window and backend on top of PosixNativeWindow. The platform hooks only
 * create a procedure window bound to PosixNativeWindow::BottomProc, so messages run through the
 * shared POSIX window code. Render sends WM_PAINT synchronously when a paint is pending, then
 * returns the back buffer. The mouse Inject methods convert client points to screen coordinates
 * before routing, while key input passes straight on. HeadlessBackend gives each window its screen
 * rectangle and DPI.
 */
#include "duilib/headless/headless_backend.h"

#include "duilib/cairo/cairo_canvas.h"
#include "duilib/message_layer.h"
#include "message/message_loop_posix.h"

namespace DuiLib {

HeadlessWindow::HeadlessWindow(NativeWindowDelegate* delegate, UiRect screen, int dpi)
    : PosixNativeWindow(delegate), screen_(screen), dpi_(dpi) {}

HeadlessWindow* HeadlessWindow::From(NativeWindow* window) {
  return dynamic_cast<HeadlessWindow*>(window);
}

WindowHandle HeadlessWindow::CreatePlatformWindow(const NativeWindowParams& /*params*/,
                                                  const UiRect& /*rect*/) {
  return CreateProcWindow(&PosixNativeWindow::BottomProc, static_cast<PosixNativeWindow*>(this));
}

const Image& HeadlessWindow::Render() {
  // With no window handle nothing is painted, and the buffer is returned as it is.
  if (handle_ != 0 && HasPendingPaint())
    SendMessageTo(handle_, WM_PAINT, 0, 0);
  return GetBackBuffer();
}

bool HeadlessWindow::RenderToPng(const std::u16string& path) {
  const Image& image = Render();
  return SavePngImage(image, path);
}

void HeadlessWindow::InjectPress(UiPoint client_point) {
  RoutePress(ClientToScreen(client_point));
}

void HeadlessWindow::InjectRelease(UiPoint client_point) {
  RouteRelease(ClientToScreen(client_point));
}

void HeadlessWindow::InjectMove(UiPoint client_point) {
  RouteMotion(ClientToScreen(client_point));
}

void HeadlessWindow::InjectKey(int virtual_key,
                               bool down,
                               KeyModifiers modifiers,
                               const std::u16string& text) {
  RouteKey(virtual_key, down, modifiers, text);
}

void HeadlessWindow::InjectCloseRequest() {
  if (handle_ != 0)
    SendMessageTo(handle_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

std::unique_ptr<NativeWindow> HeadlessBackend::NewWindow(NativeWindowDelegate* delegate) {
  // A null delegate yields no window.
  if (delegate == nullptr)
    return nullptr;
  return std::make_unique<HeadlessWindow>(delegate, screen_, dpi_);
}

int HeadlessBackend::RunMessageLoop() {
  return DuiLib::RunMessageLoop();
}

}  // namespace DuiLib
