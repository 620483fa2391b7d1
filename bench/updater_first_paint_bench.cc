// The updater's time from its start to its first painted window: the moment the window's
// caption shows on the X screen (polled with XGetImage), measured from just before the
// program is started. The updater runs with "rollback" in a folder without a backup, so it
// shows its window, finds nothing to restore and ends by itself. Natively, and with --wine the
// win32 build under Wine (in one Wine session kept running between the rounds). Linux with a
// display; a benchmark, not a test.
//
//   updater_first_paint_bench BIN_DIR [ROUNDS] [--wine]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr unsigned long kCaptionColour = 0x2F6FED;

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool HasTitle(Display* x, Window window, const char* title) {
  Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom name = XInternAtom(x, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool same = XGetWindowProperty(x, window, name, 0, 256, False, utf8, &type, &format, &count,
                                 &after, &data) == Success &&
              data != nullptr && count == std::strlen(title) &&
              std::memcmp(data, title, count) == 0;
  if (data != nullptr)
    XFree(data);
  return same;
}

// The viewable window titled |title| among the root's children and grandchildren.
Window Find(Display* x, Window parent, const char* title, int depth) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x, parent, &root, &up, &children, &count))
    return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable)
      continue;
    if (HasTitle(x, children[i], title))
      found = children[i];
    else if (depth < 2)
      found = Find(x, children[i], title, depth + 1);
  }
  if (children != nullptr)
    XFree(children);
  return found;
}

int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;
}

// Starts the updater and returns the ns until its caption is on the screen; -1 on failure.
int64_t OneRun(Display* x, const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int64_t start = NowNs();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    return -1;
  posix_spawn_file_actions_destroy(&actions);
  int64_t painted = -1;
  Window root = DefaultRootWindow(x);
  while (NowNs() - start < 60000000000LL && painted < 0) {
    Window window = Find(x, root, "Halvex更新程序", 0);
    if (window != 0) {
      XWindowAttributes a;
      int wx = 0, wy = 0;
      Window child = 0;
      if (XGetWindowAttributes(x, window, &a) &&
          XTranslateCoordinates(x, window, root, 0, 0, &wx, &wy, &child)) {
        XImage* pixel = XGetImage(x, root, wx + a.width / 2, wy + 6, 1, 1, AllPlanes, ZPixmap);
        if (pixel != nullptr) {
          if ((XGetPixel(pixel, 0, 0) & 0xFFFFFF) == kCaptionColour)
            painted = NowNs() - start;
          XDestroyImage(pixel);
        }
      }
    }
    if (painted < 0)
      usleep(200);
  }
  // The run is over for us: the rest of its short life is not measured.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Its window must be gone before the next round looks for one.
  while (Find(x, root, "Halvex更新程序", 0) != 0)
    usleep(1000);
  return painted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: updater_first_paint_bench BIN_DIR [ROUNDS] [--wine]\n");
    return 2;
  }
  std::string bin = argv[1];
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  bool wine = argc > 3 && std::string(argv[3]) == "--wine";
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::fprintf(stderr, "updater_first_paint_bench: no display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreErrors);  // windows come and go while we look at them
  char folder_template[] = "/tmp/halvex-updater-bench-XXXXXX";
  if (mkdtemp(folder_template) == nullptr)
    return 1;
  std::string folder = folder_template;
  std::string runtime = folder + "/runtime";
  mkdir(runtime.c_str(), 0700);
  std::string exe = wine ? "HalvexUpdater.exe" : "HalvexUpdater";
  std::string copy = "cp -r '" + bin + "/" + exe + "' '" + bin + "/skin' '" + folder + "/'";
  if (std::system(copy.c_str()) != 0)
    return 1;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::vector<std::string> command;
  if (wine)
    command.push_back("wine");
  command.push_back(folder + "/" + exe);
  command.push_back("rollback");

  std::vector<int64_t> ns;
  for (int round = -2; round < rounds; ++round) {  // two to warm the caches (and Wine)
    int64_t t = OneRun(x, command);
    if (t < 0) {
      std::fprintf(stderr, "updater_first_paint_bench: no painted window\n");
      return 1;
    }
    if (round >= 0)
      ns.push_back(t);
  }
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return ns[static_cast<size_t>(q * (ns.size() - 1))] / 1e6; };
  std::printf(
      "%s, %d rounds, start to the first painted window: median %.1f ms   p10 %.1f   "
      "p90 %.1f   min %.1f   max %.1f\n",
      wine ? "win32 build under Wine" : "native (X11)", rounds, at(0.5), at(0.1), at(0.9),
      ns.front() / 1e6, ns.back() / 1e6);
  std::string remove = "rm -rf '" + folder + "'";
  XCloseDisplay(x);
  return std::system(remove.c_str()) == 0 ? 0 : 1;
}
