#include "support/x_server_posix.h"

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <signal.h>
#include <sys/stat.h>

#include "common/strings.h"

namespace halvex {
namespace test {

namespace {

// How long one Xvfb gets to accept connections before the next display number is tried.
constexpr int kServerStartMs = 10000;
// How long a program asked to end gets before it is killed.
constexpr int kEndMs = 10000;
constexpr int kAttempts = 20;

bool LockFileExists(int number) {
  struct stat st;
  return lstat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &st) == 0;
}

// Asks the child to end (SIGTERM: Xvfb then removes its lock file and socket) and kills it
// when it has not ended in time.
void EndChild(Child& child) {
  if (child.pid == 0)
    return;
  kill(static_cast<pid_t>(child.pid), SIGTERM);
  if (WaitChild(child, kEndMs) == kStillRunning)
    KillChild(child);
}

// The window named by |window|'s _NET_SUPPORTING_WM_CHECK, or 0.
Window WmCheckWindow(Display* display, Window window) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window result = 0;
  if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count == 1) {
    result = *reinterpret_cast<Window*>(data);
  }
  if (data != nullptr)
    XFree(data);
  return result;
}

}  // namespace

XServer::XServer(const XServerOptions& options) : options_(options) {}

XServer::~XServer() {
  EndChild(compositor_);
  EndChild(window_manager_);
  StopServer();
}

bool XServer::Start() {
  if (!StartServer())
    return false;
  if (options_.window_manager && !StartWindowManager(options_.manager_timeout_ms))
    return false;
  if (options_.compositor && !StartCompositor(options_.manager_timeout_ms))
    return false;
  return true;
}

bool XServer::StartServer() {
  const std::u16string screen =
      Utf8ToWide(std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24");
  // Each test binary starts from its own number (several run at once under ctest -j) and steps
  // on when a number is taken: by a lock file, or by a server that the lock file did not show
  // yet, in which case ours ends at once.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int number = 500 + static_cast<int>((OwnPid() + attempt * 13) % 400);
    if (LockFileExists(number))
      continue;
    const std::string name = ":" + std::to_string(number);
    // A black root window, no TCP listener, and no reset when the last client goes: the tests
    // connect and disconnect many times and expect the same screen each time.
    if (!SpawnChild(u"Xvfb",
                    {Utf8ToWide(name), u"-screen", u"0", screen, u"-br", u"-nolisten", u"tcp",
                     u"-noreset"},
                    server_)) {
      return false;
    }
    WaitUntil(
        [&] {
          if (WaitChild(server_, 0) != kStillRunning)
            return true;  // it ended: the number was taken after all
          connection_ = XOpenDisplay(name.c_str());
          return connection_ != nullptr;
        },
        kServerStartMs);
    if (connection_ != nullptr) {
      display_ = name;
      return true;
    }
    KillChild(server_);
  }
  return false;
}

void XServer::StopServer() {
  // The connection goes before the server: Xlib ends the process when its server vanishes.
  if (connection_ != nullptr)
    XCloseDisplay(connection_);
  connection_ = nullptr;
  EndChild(server_);
  display_.clear();
}

bool XServer::StartWindowManager(int timeout_ms) {
  if (connection_ == nullptr || !SpawnChild(u"openbox", {u"--sm-disable"}, window_manager_,
                                            OnScreen()))
    return false;
  return WaitUntil([&] { return WindowManagerRunning(); }, timeout_ms);
}

void XServer::StopWindowManager() {
  EndChild(window_manager_);
}

bool XServer::WindowManagerRunning() const {
  if (connection_ == nullptr)
    return false;
  const Window check = WmCheckWindow(connection_, DefaultRootWindow(connection_));
  return XGetSelectionOwner(connection_, XInternAtom(connection_, "WM_S0", False)) != None &&
         check != 0 && WmCheckWindow(connection_, check) == check;
}

bool XServer::StartCompositor(int timeout_ms) {
  if (connection_ == nullptr || !SpawnChild(u"xcompmgr", {}, compositor_, OnScreen()))
    return false;
  return WaitUntil([&] { return CompositorRunning(); }, timeout_ms);
}

bool XServer::CompositorRunning() const {
  if (connection_ == nullptr)
    return false;
  const Atom selection = XInternAtom(connection_, "_NET_WM_CM_S0", False);
  return XGetSelectionOwner(connection_, selection) != None;
}

SpawnOptions XServer::OnScreen(SpawnOptions options) const {
  options.env["DISPLAY"] = display_;
  return options;
}

int XServer::RunTool(const std::u16string& program,
                     const std::vector<std::u16string>& args,
                     int timeout_ms) const {
  Child child;
  if (!SpawnChild(program, args, child, OnScreen()))
    return -1;
  return WaitChild(child, timeout_ms);
}

}  // namespace test
}  // namespace halvex
