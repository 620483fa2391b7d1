#pragma once

// A private X server for the tests that put real windows on a screen: an Xvfb of its own on a
// free display number, and on request the desktop programs a test needs on it, a window
// manager (openbox) and a compositing manager (xcompmgr). Each is waited for with a deadline
// until it has really taken its part of the screen, never for a fixed time. Everything ends
// with the object: the managers first, then the server, asked to end so that it removes its
// lock file and socket.

#include <string>
#include <vector>

#include "support/test_support.h"

// Xlib's Display, without Xlib's macros (None, Bool, Status, ...) in every file that includes
// this one: they break GoogleTest's headers when Xlib comes first.
struct _XDisplay;

namespace halvex {
namespace test {

struct XServerOptions {
  int width = 1280;
  int height = 1024;
  // openbox, started by Start() and waited for until it manages the windows mapped after it.
  bool window_manager = false;
  // xcompmgr, started by Start() and waited for until it owns the compositing selection.
  bool compositor = false;
  // How long Start() waits for each manager; a first Wine process on the same screen also
  // slows them down.
  int manager_timeout_ms = 60000;
};

class XServer {
 public:
  explicit XServer(const XServerOptions& options = {});
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts Xvfb and the managers the options ask for. False when the server did not come up on
  // any of the display numbers tried, or a manager did not take the screen in time.
  bool Start();

  // The display name (":523"), empty before Start() has succeeded.
  const std::string& display() const { return display_; }

  // Starts openbox on the running server, for a test that wants it only once its windows are
  // on the screen (a window manager adopts the windows already mapped). True once it manages
  // the screen, within |timeout_ms|.
  bool StartWindowManager(int timeout_ms);
  // Ends the window manager, when one runs; the server keeps running.
  void StopWindowManager();
  // A window manager owns the screen's WM selection and has published its check window, which
  // names itself: it manages every window mapped from now on.
  bool WindowManagerRunning() const;

  // Starts xcompmgr on the running server; true once it owns the compositing selection, within
  // |timeout_ms|.
  bool StartCompositor(int timeout_ms);
  bool CompositorRunning() const;

  // |options| with DISPLAY set to this server, for a program the test starts on its screen.
  SpawnOptions OnScreen(SpawnOptions options = {}) const;
  // Runs an X client tool (xdotool, import, ...) on the screen and waits up to |timeout_ms|
  // for it: its exit code, -1 when it could not be started, kStillRunning when it had not
  // ended in time (it is killed then).
  int RunTool(const std::u16string& program,
              const std::vector<std::u16string>& args,
              int timeout_ms) const;

 private:
  bool StartServer();
  void StopServer();

  XServerOptions options_;
  std::string display_;
  // The fixture's own connection, through which it sees what the managers have taken.
  _XDisplay* connection_ = nullptr;
  Child server_;
  Child window_manager_;
  Child compositor_;
};

}  // namespace test
}  // namespace halvex
