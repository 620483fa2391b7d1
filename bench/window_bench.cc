// How fast the window framework shows the updater's skin and repaints a progress change.
//
//   build/<x>/bench/window_bench [ROUNDS]
//
// Uses the process's window backend: X11 when $DISPLAY opens (HALVEX_HEADLESS=1 forces the
// headless one), Win32 on Windows. Prints, per measure, min / median / p90 / max in
// milliseconds and the median against its goal (create → first complete paint under 50 ms, a
// progress repaint under 2 ms). A benchmark: it asserts nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/platform.h"
#include "duilib/ui_lib.h"

#ifdef __linux__
#include <X11/Xlib.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using DuiLib::CControlUI;
using DuiLib::CDuiString;
using halvex::kPathSeparator;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

class BenchWindow : public DuiLib::WindowImplBase {
 protected:
  const char16_t* GetWindowClassName() const override { return u"HalvexWindowBench"; }
  CDuiString GetSkinFolder() override { return u""; }
  CDuiString GetSkinFile() override { return u"../xml/liveupdater.xml"; }
  CControlUI* CreateControl(const char16_t* class_name) override {
    return CDuiString(class_name).CompareNoCase(u"RoundImage") == 0 ? new CControlUI : nullptr;
  }
};

// The paint counts as complete once the window is on the screen: on X11 a paint before the
// server has mapped the window is lost and the Expose that follows paints again.
bool OnScreen(DuiLib::WindowHandle window) {
#ifdef __linux__
  if (std::string(DuiLib::GetWindowBackend()->GetName()) == "x11") {
    static Display* probe = XOpenDisplay(nullptr);
    XWindowAttributes attributes;
    return probe != nullptr &&
           XGetWindowAttributes(probe, static_cast<Window>(window), &attributes) &&
           attributes.map_state == IsViewable;
  }
#endif
  (void)window;
  return true;
}

bool g_painted = false;
DuiLib::WindowProc g_previous = nullptr;
intptr_t HALVEX_CALLBACK WatchPaint(DuiLib::WindowHandle window,
                                    uint32_t message,
                                    uintptr_t wparam,
                                    intptr_t lparam) {
  intptr_t result = DuiLib::CallWindowProcedure(g_previous, window, message, wparam, lparam);
  if (message == WM_PAINT && !g_painted && OnScreen(window)) {
    g_painted = true;
    DuiLib::PostQuit(0);
  }
  return result;
}

void Report(const char* what, std::vector<double> samples, double goal_ms) {
  if (samples.empty())
    return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  double median = at(0.5);
  std::printf(
      "%-34s n=%-4zu min %7.3f  median %7.3f  p90 %7.3f  max %7.3f ms   goal %.0f ms: "
      "median/goal %.2f\n",
      what, samples.size(), samples.front(), median, at(0.9), samples.back(), goal_ms,
      median / goal_ms);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  DuiLib::CPaintManagerUI::SetResourcePath((halvex::GetModuleFolder() + kPathSeparator + u".." +
                                            kPathSeparator + u"bin" + kPathSeparator + u"skin" +
                                            kPathSeparator + u"image")
                                               .c_str());
  DuiLib::WindowBackend* backend = DuiLib::GetWindowBackend();
  std::printf("window backend: %s\n", backend->GetName());

  std::vector<double> first_paint;
  double cold = 0;
  std::unique_ptr<BenchWindow> last;
  for (int i = 0; i < rounds + 1; ++i) {
    auto window = std::make_unique<BenchWindow>();
    Clock::time_point start = Clock::now();
    if (window->Create(0, u"Halvex更新程序", WS_POPUP | WS_CLIPCHILDREN, 0) == 0) {
      std::fprintf(stderr, "window_bench: Create failed (skins beside the programs?)\n");
      return 1;
    }
    g_painted = false;
    g_previous = DuiLib::SetWindowProc(window->GetHWND(), &WatchPaint);
    window->CenterWindow();
    window->ShowWindow(true, true);
    DuiLib::GetWindowBackend()->RunMessageLoop();
    // The first window of a process also pays for loading the fonts (what a program that
    // opens one window sees); the later ones show the framework's own cost.
    if (i == 0)
      cold = Ms(Clock::now() - start);
    else
      first_paint.push_back(Ms(Clock::now() - start));
    last = std::move(window);  // the previous window goes now, outside the measured part
  }
  std::printf("%-34s %7.3f ms (first window of the process)   goal 50 ms: ratio %.2f\n",
              "create -> first complete paint", cold, cold / 50);
  Report("create -> first complete paint", first_paint, 50);

  // A progress change: the bar's new value, its invalidation and the paint that puts it on the
  // screen, as the flow does for each worker report.
  auto* bar = static_cast<DuiLib::CProgressUI*>(last->GetPaintManager().FindControl(u"psupdate"));
  std::vector<double> repaint;
  for (int i = 0; i < rounds * 20 && bar != nullptr; ++i) {
    Clock::time_point start = Clock::now();
    bar->SetValue(i % 101);
    DuiLib::SendMessageTo(last->GetHWND(), WM_PAINT, 0, 0);
    repaint.push_back(Ms(Clock::now() - start));
  }
  Report("progress change -> repainted", repaint, 2);
  last.reset();
  DuiLib::CPaintManagerUI::Term();
  return 0;
}
